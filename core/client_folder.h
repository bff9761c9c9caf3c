#pragma once

// The client folder: the one place that removes its entries and moves aside those that cannot be
// removed ("{path}.old_{timestamp}"), prunes what was moved aside, and keeps the player's
// protected entries across an update (backup and restore); and the older extraction and move
// operations. Every function takes the protected list as a value; names in it that can name no
// top-level entry (empty, "..", holding a separator) are ignored by the backup and the restore.

#include "base/errors.h"

#include <string>
#include <utility>
#include <vector>

namespace kelmora {

// A restore of protected folders failed during an installation. what() says why and where the
// backed-up entries that were not restored now lie.
class RestoreError : public FileSystemError
{
public:
    RestoreError(const std::string& message, std::string kept_backup)
        : FileSystemError(message), kept_backup_(std::move(kept_backup))
    {}
    // The folder holding the entries that were not restored: a folder in the installation
    // directory, or the backup folder itself when it could not be moved there (the caller must
    // then leave it in place).
    const std::string& kept_backup() const { return kept_backup_; }

private:
    std::string kept_backup_;
};

// Whether a top-level entry of the client folder stays when the client is replaced: a protected
// name, or an earlier minimap that a pack moved aside (the player's data too).
bool kept_across_updates(const std::string& name, const std::vector<std::string>& protected_list);

// Removes every top-level entry of target_path that is not kept across updates, never following
// links. An entry that cannot be removed because access is denied is renamed to
// "{path}.old_{timestamp}", one timestamp per call. Prints "Warning: could not remove or rename
// locked item: {path}" or "Warning deleting {path}: {error}" for entries that stay. Then, when
// `prune`, keeps the newest five moved-aside entries of each name (prune_moved_aside). Throws
// FileSystemError only when the folder cannot be listed; a target_path that is no folder is left
// alone.
void clean_folder(const std::string& target_path, const std::vector<std::string>& protected_list, bool prune);

// Keeps the newest five moved-aside top-level entries of each name; failures are ignored.
void prune_moved_aside(const std::string& target_path);

// Copies each existing protected entry of source_dir into backup_dir (created with its parents),
// keeping times and permissions. Throws FileSystemError at the first failure.
void backup_entries(const std::vector<std::string>& protected_list,
                    const std::string& source_dir,
                    const std::string& backup_dir);

// Replaces each protected entry of target_dir that backup_dir holds with the backed-up one. With
// `move_backup` it is renamed into place where both lie on one volume (what backup_dir still holds
// afterwards is what was not moved) and copied otherwise; without, it is copied. A missing
// backup_dir does nothing. The live entry is moved aside first and deleted only once the backup is
// in place, so the player's entry is always in target_dir under its name or a moved-aside name.
// Throws FileSystemError at the first failure.
void restore_entries(const std::vector<std::string>& protected_list,
                     const std::string& backup_dir,
                     const std::string& target_dir,
                     bool move_backup);

// The installation's restore (moving): when it fails, whatever is left of backup_dir is moved into
// kelmora_dir as "protected_backup_{timestamp}" and RestoreError is thrown with a message that
// names that folder.
void restore_entries_keeping_backup(const std::vector<std::string>& protected_list,
                                    const std::string& backup_dir,
                                    const std::string& target_dir,
                                    const std::string& kelmora_dir);

// Moves every unprotected top-level entry of download_path into target_path, replacing entries of
// the same name. Every failure passes to the caller.
void move_entries(const std::vector<std::string>& protected_list,
                  const std::string& download_path,
                  const std::string& target_path);

} // namespace kelmora
