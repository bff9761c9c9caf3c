#pragma once

// The client folder: the one place that removes its entries and moves aside those that cannot be
// removed ("{path}.old_{timestamp}"), prunes what was moved aside, and keeps the player's
// protected entries across an update (backup and restore); and the older extraction and move
// operations. Every function takes the protected list as a value; names in it that can name no
// top-level entry (empty, "..", holding a separator, or refused by name_refusal) are ignored by the
// backup and the restore, which are backup_items and restore_items with the first failure thrown.

#include <string>
#include <vector>

namespace kelmora {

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
// keeping times and permissions (backup_items). Throws FileSystemError at the first failure.
void backup_entries(const std::vector<std::string>& protected_list,
                    const std::string& source_dir,
                    const std::string& backup_dir);

// Replaces each protected entry of target_dir that backup_dir holds with the backed-up one
// (restore_items). With `move_backup` it is renamed out of the backup where both lie on one volume
// (what backup_dir still holds afterwards is what was not moved) and copied otherwise; without, it
// is copied. A missing backup_dir does nothing. The backed-up entry is made whole beside the live
// one, the live one moved aside, and deleted only once the backup is in place, so the player's
// entry is always in target_dir under its name or a moved-aside name; an aside entry that cannot
// be deleted stays with the line "Warning deleting {path}: {error}". Throws FileSystemError at the
// first failure, with the live entry back under its name.
void restore_entries(const std::vector<std::string>& protected_list,
                     const std::string& backup_dir,
                     const std::string& target_dir,
                     bool move_backup);

// Moves every unprotected top-level entry of download_path into target_path, replacing entries of
// the same name. Every failure passes to the caller.
void move_entries(const std::vector<std::string>& protected_list,
                  const std::string& download_path,
                  const std::string& target_path);

} // namespace kelmora
