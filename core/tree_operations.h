#pragma once

// The operations over a folder's named items that the file manager and the client folder share:
// copying items into a backup folder, putting them back from it, and extracting an archive
// without chosen entries. Each caller says how a failing item is handled: reported and passed
// over, or the end of the operation.
//
// Names that come from outside (items, archive entries) are joined to the folder they belong to
// only when they name something inside it: relative, "/" between their components, no ".." or "."
// component, no backslash, no colon (drive letters), no control characters, no component ending in
// a dot or a space (Windows drops those, so "conf." would be "conf"), and no existing link on the
// way that could lead elsewhere.

#include "archive/zip_reader.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace kelmora {

// Whether the last component of a joined name may be an existing link: yes where the entry is only
// read, or is moved aside (never followed) before anything is written there; no where a copy, an
// extraction or a folder creation would write through it.
enum class LastComponent
{
    may_be_link,
    no_link,
};

// Why a name from outside cannot be joined to a folder; no value when it names something inside
// it. One trailing "/" (a folder entry of an archive) is allowed.
std::optional<std::string> name_refusal(std::string_view name);

// An archive entry's name as the extraction places it: "\" separates components as "/" does, and
// empty and "." components are dropped ("./data//a" is "data/a"); a folder entry keeps one
// trailing "/". No value for an absolute name, or one that names nothing below the folder; the
// result may still be refused (a ".." component, a drive letter).
std::optional<std::string> entry_place_name(std::string_view name);

// The path `name` gives inside `folder`, its components joined with the native separator. Throws
// FileSystemError when the name is refused, or when an existing link on the way (above the last
// component, and the last component too unless it may be one) could lead out of the folder.
std::string place_inside(const std::string& folder, std::string_view name, LastComponent last);

// place_inside without the reason: no value for a refused name.
std::optional<std::string> allowed_place(const std::string& folder, std::string_view name, LastComponent last);

// Creates folders with their parents, remembering those it made so that thousands of entries of
// one folder cost one system call. Throws FileSystemError.
class FolderMaker
{
public:
    void make(const std::string& folder);
    void make_parent_of(const std::string& file);

private:
    std::unordered_set<std::string> made_;
};

// Handles the failure of one item, after which the operation goes on with the next. An empty
// handler lets the first failure end the operation: it passes to the caller.
using ItemFailureHandler = std::function<void(const std::string& item, const std::exception& error)>;

// One item that backup_items copied.
struct CopiedItem
{
    std::string name;                    // as passed
    std::string source;                  // its path in the source folder
    std::filesystem::file_status status; // of the source, links followed
};

// Creates backup_dir with its parents (FileSystemError when it cannot), then copies each item of
// source_dir that exists to backup_dir under the same name, keeping times and permissions: a folder
// as a whole tree (links inside followed), which fails when its copy already exists, a file over an
// existing one. Missing items are passed over silently. A copy that would overlap its source, and a
// refused name, fail their item. Returns the items copied, in order.
std::vector<CopiedItem> backup_items(const std::string& source_dir,
                                     const std::string& backup_dir,
                                     const std::vector<std::string>& items,
                                     const ItemFailureHandler& on_failure);

// How restore_items brings a backed-up entry back.
enum class Transfer
{
    // The backup keeps its entries.
    copy,
    // Renamed out of the backup where both lie on one volume, copied otherwise: what the backup
    // still holds afterwards is what was not moved.
    move,
};

// What a restore's caller decides.
struct RestorePolicy
{
    Transfer transfer = Transfer::copy;
    ItemFailureHandler on_failure;
    // Told of an entry that a restore replaced and then could not remove: it stays beside the
    // target under its moved-aside name "{path}.old_{timestamp}".
    std::function<void(const std::string& aside, const std::error_code& error)> on_aside_left;
};

// No value when backup_dir does not exist. Otherwise each item backup_dir holds replaces whatever
// target_dir holds under its name (a link as itself), and the names restored are returned; missing
// items are passed over. The backed-up entry is first made whole beside the target (moved or
// copied there), then the target's entry moves aside under its moved-aside name, the new one takes
// its name, and the aside one is removed: until then the target's entry is whole under its name or
// its moved-aside name, even when the process is killed, and a failure on the way puts it back (and
// a moved entry back into the backup).
std::optional<std::vector<std::string>> restore_items(const std::string& backup_dir,
                                                      const std::string& target_dir,
                                                      const std::vector<std::string>& items,
                                                      const RestorePolicy& policy);

// Decides whether an extraction writes an entry, by its name as stored and the components of the
// path it would be written to.
using EntryFilter = std::function<bool(const std::string& name, const std::vector<std::string>& components)>;

// Keeps the entries whose names are not refused (entry_place_name, name_refusal) and that do not lie
// below one of the `excluded` top-level folders (the folder's name, then a separator, at the very
// start of the name; compared as the file system compares names).
EntryFilter outside_top_folders(std::vector<std::string> excluded);

// What an extraction decides.
struct ExtractionChoices
{
    // Empty: every entry whose name stays inside the destination.
    EntryFilter keep;
    // With an empty handler, the first entry that cannot be written ends the extraction with
    // ArchiveError (it cannot be read) or FileSystemError (it cannot be written) "Could not extract
    // {name}: {reason}"; the handler gets the reason alone.
    ItemFailureHandler on_failure;
    // Looked at before each entry that would be written: a stop requested there ends the extraction.
    std::stop_token stop;
};

// What extract_entries did, entry names in archive order.
struct ExtractedEntries
{
    std::vector<std::string> written;
    // Names that would leave the destination, and those the filter turned down.
    std::vector<std::string> skipped;
    // Passed to the failure handler.
    std::vector<std::string> failed;
    bool stopped = false;
};

// Writes the archive's entries below `destination` in archive order, creating folders as they are
// needed: a name ending in a separator is a folder, a file replaces an existing one. "\" in a name
// separates components as "/" does; "." and empty components are dropped and ".." is applied
// (entry_components). An entry whose way crosses an existing link fails.
ExtractedEntries
extract_entries(const ZipReader& reader, const std::string& destination, const ExtractionChoices& choices);

} // namespace kelmora
