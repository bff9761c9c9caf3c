#include "file_manager.h"

#include "archive/zip_reader.h"
#include "base/clock.h"
#include "base/console.h"
#include "base/errors.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "time_stamps.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// Whether the last component of a joined name may be an existing link: yes where the entry is only
// read, or is removed (never followed) before anything is written there; no where a copy, an
// extraction or a folder creation would write through it.
enum class LastComponent
{
    may_be_link,
    no_link,
};

// Why a name from outside cannot be joined to a folder; no value when it names something inside
// it. One trailing "/" (a folder entry of an archive) is allowed.
std::optional<std::string> refusal(std::string_view name)
{
    if (!name.empty() && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (name.empty()) {
        return "the name is empty";
    }
    if (name.front() == '/') {
        return "the name is an absolute path";
    }
    for (const char c : name) {
        if (c == '\\') {
            return "the name holds a backslash";
        }
        if (c == ':') {
            return "the name holds a drive letter or a colon";
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            return "the name holds a control character";
        }
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view component = name.substr(start, end - start);
        start = end + 1;
        if (component == "..") {
            return "the name climbs out of its folder with \"..\"";
        }
        if (component.empty() || component == ".") {
            return "the name has an empty or \".\" component";
        }
        // Windows drops a trailing dot or space, so "conf." would land in "conf".
        if (component.back() == '.' || component.back() == ' ') {
            return "a component of the name ends in a dot or a space";
        }
    }
    return std::nullopt;
}

// An archive entry's name as the extraction places it: "\" separates components as "/" does, and
// empty and "." components are dropped ("./data//a" is "data/a"); a folder entry keeps one
// trailing "/". No value for an absolute name, or one that names nothing below the folder; the
// result may still be refused (a ".." component, a drive letter).
std::optional<std::string> entry_place_name(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return std::nullopt;
    }
    std::string joined;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined += component;
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    if (name.back() == '/' || name.back() == '\\') {
        joined += '/';
    }
    return joined;
}

// The path `name` gives inside `folder`, its components joined with the native separator. Throws
// FileSystemError when the name is refused, or when an existing link on the way (above the last
// component, and the last component too unless it may be one) could lead out of the folder.
std::string place_inside(const std::string& folder, std::string_view name, LastComponent last)
{
    if (auto why = refusal(name)) {
        throw FileSystemError(*why);
    }
    if (name.back() == '/') {
        name.remove_suffix(1);
    }
    std::string path = folder;
    bool checking = true; // until a component does not exist: nothing below it can be a link
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        path = platform::join_path(path, name.substr(start, end - start));
        start = end + 1;
        const bool is_last = start > name.size();
        if (!checking || (is_last && last == LastComponent::may_be_link)) {
            continue;
        }
        std::error_code error;
        const fs::file_type type = fs::symlink_status(platform::to_path(path), error).type();
        if (type == fs::file_type::symlink) {
            throw FileSystemError(path + " is a link, which could lead out of " + folder);
        }
        checking = type != fs::file_type::not_found;
    }
    return path;
}

// place_inside without the reason: no value for a refused name.
std::optional<std::string> allowed_place(const std::string& folder, std::string_view name, LastComponent last)
{
    try {
        return place_inside(folder, name, last);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

std::string parent_of(const std::string& path)
{
    return platform::from_path(platform::to_path(path).parent_path());
}

// True when `inner` is `outer` or lies inside it, both with their links resolved.
bool contains(const fs::path& outer, const fs::path& inner)
{
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
        if (in == inner.end() || *out != *in) {
            return false;
        }
    }
    return true;
}

// A copy whose destination is its source, or lies inside it or around it, would remove the only
// copy or copy itself without end: refused.
void refuse_overlap(const std::string& from, const std::string& to)
{
    std::error_code error;
    const fs::path source = fs::weakly_canonical(platform::to_path(from), error);
    const fs::path destination = error ? fs::path() : fs::weakly_canonical(platform::to_path(to), error);
    if (!error && (contains(source, destination) || contains(destination, source))) {
        throw FileSystemError(to + " and " + from + " overlap");
    }
}

std::uint64_t file_size_or_zero(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(platform::to_path(path), error);
    return error ? 0 : size;
}

struct Totals
{
    std::uint64_t size = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
};

// Walks a folder tree without following links to folders (a link to a folder counts as a folder
// and is not entered). A file whose size cannot be read adds 0 bytes; a folder that cannot be
// listed is passed over.
Totals walk(const fs::path& top)
{
    Totals totals;
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code entry_error;
            if (it->is_directory(entry_error)) {
                ++totals.folders;
                if (!it->is_symlink(entry_error) && !entry_error) {
                    pending.push_back(it->path());
                }
                continue;
            }
            ++totals.files;
            const std::uintmax_t size = it->file_size(entry_error);
            if (!entry_error) {
                totals.size += size;
            }
        }
    }
    return totals;
}

// A file time as a system-clock time. The standard lets a library's file clock convert through
// the system clock or through UTC; both forms are written so that either kind of library compiles.
template <class FileClock = std::chrono::file_clock, class UtcClock = std::chrono::utc_clock>
Clock::time_point system_time_of(typename FileClock::time_point time)
{
    if constexpr (requires { FileClock::to_sys(time); }) {
        return std::chrono::time_point_cast<Clock::duration>(FileClock::to_sys(time));
    } else {
        return std::chrono::time_point_cast<Clock::duration>(UtcClock::to_sys(FileClock::to_utc(time)));
    }
}

ItemInfo item_info(const std::string& name, const std::string& path, const fs::file_status& status)
{
    if (fs::is_directory(status)) {
        return ItemInfo{name, "directory", FileManager::get_directory_size(path)};
    }
    return ItemInfo{name, "file", file_size_or_zero(path)};
}

nlohmann::ordered_json items_json(const std::vector<ItemInfo>& items)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        list.push_back(item.to_json());
    }
    return list;
}

// Replaces what stands at `target` (a link as itself) with a copy of `source`: the copy is made
// beside it first, then the old entry moves aside, the copy takes its name, and the old entry is
// removed. Until the copy is complete the target is untouched; a failure on the way puts it back.
void replace_with_copy(const std::string& source, bool folder, const std::string& target)
{
    const std::string suffix = std::to_string(platform::current_process_id());
    const std::string staged = target + ".restoring-" + suffix;
    const std::string replaced = target + ".replaced-" + suffix;
    for (const std::string& leftover : {staged, replaced}) {
        if (const std::error_code error = files::remove_tree(platform::to_path(leftover))) {
            throw FileSystemError("Could not remove " + leftover + ": " + error.message());
        }
    }
    try {
        if (folder) {
            files::copy_tree(platform::to_path(source), platform::to_path(staged));
        } else {
            files::copy_file(platform::to_path(source), platform::to_path(staged));
        }
    } catch (const std::exception&) {
        files::remove_tree(platform::to_path(staged));
        throw;
    }
    const bool target_exists = files::entry_exists(platform::to_path(target));
    if (target_exists) {
        if (const std::error_code error = files::rename(platform::to_path(target), platform::to_path(replaced))) {
            files::remove_tree(platform::to_path(staged));
            throw FileSystemError("Could not move " + target + " aside: " + error.message());
        }
    }
    if (const std::error_code error = files::rename(platform::to_path(staged), platform::to_path(target))) {
        if (target_exists) {
            files::rename(platform::to_path(replaced), platform::to_path(target));
        }
        files::remove_tree(platform::to_path(staged));
        throw FileSystemError("Could not put the copy in place of " + target + ": " + error.message());
    }
    if (target_exists) {
        if (const std::error_code error = files::remove_tree(platform::to_path(replaced))) {
            console_line("Warning: Could not remove " + replaced + ", which the restore replaced: " + error.message());
        }
    }
}

} // namespace

// --- Records ---

nlohmann::ordered_json ItemInfo::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = name;
    json["type"] = type;
    json["size"] = size;
    return json;
}

nlohmann::ordered_json BackupInfo::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["timestamp"] = timestamp;
    json["backed_up_items"] = items_json(backed_up_items);
    json["backup_path"] = backup_path;
    return json;
}

nlohmann::ordered_json ExtractionResult::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["extracted_files"] = extracted_files;
    json["skipped_files"] = skipped_files;
    return json;
}

nlohmann::ordered_json DirectoryInfo::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = path;
    json["exists"] = exists;
    json["size"] = size;
    json["file_count"] = file_count;
    json["folder_count"] = folder_count;
    json["protected_items_present"] = items_json(protected_items_present);
    json["last_modified"] = last_modified ? nlohmann::ordered_json(*last_modified) : nlohmann::ordered_json(nullptr);
    return json;
}

nlohmann::ordered_json VerificationInfo::to_json() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["success"] = success;
    json["missing_files"] = missing_files;
    json["corrupted_files"] = corrupted_files;
    json["total_files_in_zip"] = total_files_in_zip;
    json["total_files_extracted"] = total_files_extracted;
    return json;
}

// --- FileManager ---

// The first list names "character data" with a space, unlike the core's default "characterdata";
// the core replaces the list with its own whenever its own changes.
FileManager::FileManager()
    : protected_folders_({"minimap", "conf", "character data"}),
      protected_files_({"launcher_config.json", "version.txt"})
{}

BackupInfo FileManager::create_backup(const std::string& source_dir,
                                      const std::string& backup_dir,
                                      const std::optional<std::vector<std::string>>& folders_to_backup)
{
    const std::vector<std::string> items = folders_to_backup ? *folders_to_backup : protected_folders();
    BackupInfo info;
    info.timestamp = local_iso8601(clock_now());
    info.backup_path = backup_dir;
    files::create_folders(backup_dir);
    for (const auto& item : items) {
        try {
            const std::string source = place_inside(source_dir, item, LastComponent::may_be_link);
            std::error_code error;
            const fs::file_status status = fs::status(platform::to_path(source), error);
            if (!fs::exists(status)) {
                continue;
            }
            const std::string destination = place_inside(backup_dir, item, LastComponent::no_link);
            refuse_overlap(source, destination);
            files::create_folders(parent_of(destination));
            if (fs::is_directory(status)) {
                files::copy_tree(platform::to_path(source), platform::to_path(destination));
            } else {
                files::copy_file(platform::to_path(source), platform::to_path(destination));
            }
            info.backed_up_items.push_back(item_info(item, source, status));
        } catch (const std::exception& error) {
            console_line("Warning: Could not backup " + item + ": " + error.what());
            info.failed_items.push_back(item);
        }
    }
    return info;
}

std::optional<std::vector<std::string>>
FileManager::restore_backup(const std::string& backup_dir,
                            const std::string& target_dir,
                            const std::optional<std::vector<std::string>>& items_to_restore,
                            std::vector<std::string>* failed_items)
{
    std::error_code error;
    if (!fs::exists(platform::to_path(backup_dir), error)) {
        return std::nullopt;
    }
    const std::vector<std::string> items = items_to_restore ? *items_to_restore : protected_folders();
    std::vector<std::string> restored;
    for (const auto& item : items) {
        try {
            const std::string backup = place_inside(backup_dir, item, LastComponent::may_be_link);
            const fs::file_status status = fs::status(platform::to_path(backup), error);
            if (!fs::exists(status)) {
                continue;
            }
            const std::string target = place_inside(target_dir, item, LastComponent::may_be_link);
            refuse_overlap(backup, target);
            files::create_folders(parent_of(target));
            replace_with_copy(backup, fs::is_directory(status), target);
            restored.push_back(item);
        } catch (const std::exception& failure) {
            console_line("Warning: Could not restore " + item + ": " + failure.what());
            if (failed_items != nullptr) {
                failed_items->push_back(item);
            }
        }
    }
    return restored;
}

ExtractionResult FileManager::extract_zip_selective(const std::string& zip_path,
                                                    const std::string& extract_to,
                                                    const std::optional<std::vector<std::string>>& exclude_folders)
{
    const std::vector<std::string> excluded = exclude_folders ? *exclude_folders : protected_folders();
    const ZipReader reader(zip_path);
    ExtractionResult result;
    for (const auto& entry : reader.entries()) {
        const std::string& name = entry.name;
        const std::optional<std::string> relative = entry_place_name(name);
        // Only a top-level folder is excluded: the name, then a separator, at the very start. The
        // folder's name compares as the file system compares names, so on Windows "Minimap/x"
        // stays out of the player's "minimap" too.
        const bool excluded_entry =
            relative && std::any_of(excluded.begin(), excluded.end(), [&](const std::string& folder) {
                return relative->size() > folder.size() &&
                       platform::same_entry_name(std::string_view(*relative).substr(0, folder.size()), folder) &&
                       (*relative)[folder.size()] == '/';
            });
        if (!relative || excluded_entry || refusal(*relative)) {
            result.skipped_files.push_back(name);
            continue;
        }
        try {
            const std::string destination = place_inside(extract_to, *relative, LastComponent::no_link);
            if (entry.is_folder || relative->back() == '/') {
                files::create_folders(destination);
            } else {
                files::create_folders(parent_of(destination));
                reader.extract_to_file(entry, destination);
            }
            result.extracted_files.push_back(name);
        } catch (const std::exception& error) {
            console_line("Warning: Could not extract " + name + ": " + error.what());
            result.failed_files.push_back(name);
        }
    }
    return result;
}

std::uint64_t FileManager::get_directory_size(const std::string& directory)
{
    const fs::path path = platform::to_path(directory);
    std::error_code error;
    return fs::is_directory(path, error) ? walk(path).size : 0;
}

std::optional<DirectoryInfo> FileManager::get_directory_info(const std::string& directory) const
{
    const fs::path path = platform::to_path(directory);
    std::error_code error;
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    DirectoryInfo info;
    info.path = directory;
    try {
        const fs::file_time_type modified = platform::modification_time(path, error);
        if (!error) {
            info.last_modified = local_iso8601(system_time_of(modified));
        }
        if (fs::is_directory(path, error)) {
            const Totals totals = walk(path);
            info.size = totals.size;
            info.file_count = totals.files;
            info.folder_count = totals.folders;
        }
        std::vector<std::string> names = protected_folders();
        names.insert(names.end(), protected_files_.begin(), protected_files_.end());
        for (const auto& name : names) {
            const auto place = allowed_place(directory, name, LastComponent::may_be_link);
            if (!place) {
                continue;
            }
            const fs::file_status status = fs::status(platform::to_path(*place), error);
            if (fs::exists(status)) {
                info.protected_items_present.push_back(item_info(name, *place, status));
            }
        }
    } catch (const std::exception& failure) {
        console_line(std::string("Error getting directory info: ") + failure.what());
    }
    return info;
}

bool FileManager::cleanup_temp_files(const std::string& temp_dir)
{
    const fs::path path = platform::to_path(temp_dir);
    std::error_code error;
    if (!fs::exists(path, error)) {
        return false; // missing, or a link that leads nowhere
    }
    if (fs::symlink_status(path, error).type() != fs::file_type::directory) {
        console_line("Warning: Could not clean up temp files: " + temp_dir + " is a link or a file, not a folder");
        return false;
    }
    if (auto removal_error = files::remove_tree(path)) {
        console_line("Warning: Could not clean up temp files: " + temp_dir + ": " + removal_error.message());
        return false;
    }
    return true;
}

VerificationInfo FileManager::verify_extraction(const std::string& zip_path, const std::string& extract_dir)
{
    VerificationInfo info;
    try {
        const ZipReader reader(zip_path);
        std::vector<const ZipEntry*> file_entries;
        for (const auto& entry : reader.entries()) {
            if (!entry.is_folder) {
                file_entries.push_back(&entry);
            }
        }
        info.total_files_in_zip = file_entries.size();
        for (const ZipEntry* entry : file_entries) {
            // A refused name has no place in the folder: extraction never writes it.
            const std::optional<std::string> relative = entry_place_name(entry->name);
            const auto place = relative ? allowed_place(extract_dir, *relative, LastComponent::no_link) : std::nullopt;
            std::error_code error;
            const fs::file_status status = place ? fs::status(platform::to_path(*place), error) : fs::file_status();
            if (!place || !fs::exists(status)) {
                info.missing_files.push_back(entry->name);
                continue;
            }
            ++info.total_files_extracted;
            // A folder where the file belongs is not the file.
            if (fs::is_directory(status)) {
                info.corrupted_files.push_back(entry->name);
                continue;
            }
            const std::uintmax_t size = fs::file_size(platform::to_path(*place), error);
            if (!error && size != entry->size) {
                info.corrupted_files.push_back(entry->name);
            }
        }
    } catch (const std::exception& error) {
        console_line(std::string("Error during extraction verification: ") + error.what());
        info.success = false;
    }
    if (!info.missing_files.empty() || !info.corrupted_files.empty()) {
        info.success = false;
    }
    return info;
}

std::vector<std::string> FileManager::create_directory_structure(const std::string& base_dir,
                                                                 const std::vector<std::string>& structure)
{
    std::vector<std::string> created;
    for (const auto& relative : structure) {
        std::string dir_path = platform::join_path(base_dir, relative);
        try {
            dir_path = place_inside(base_dir, relative, LastComponent::no_link);
            std::error_code error;
            fs::create_directories(platform::to_path(dir_path), error);
            if (error) {
                throw FileSystemError(error.message());
            }
            created.push_back(dir_path);
        } catch (const std::exception& failure) {
            console_line("Warning: Could not create directory " + dir_path + ": " + failure.what());
        }
    }
    return created;
}

std::vector<std::string> FileManager::create_directory_structure(const std::string& base_dir,
                                                                 const nlohmann::ordered_json& structure)
{
    std::vector<std::string> paths;
    if (structure.is_object()) {
        for (const auto& member : structure.items()) {
            paths.push_back(member.key());
        }
    } else if (structure.is_array()) {
        for (const auto& element : structure) {
            if (!element.is_string()) {
                throw LauncherError("A folder structure lists folder paths as strings");
            }
            paths.push_back(element.get<std::string>());
        }
    } else {
        throw LauncherError("A folder structure is a list of folder paths or an object whose keys are folder paths");
    }
    return create_directory_structure(base_dir, paths);
}

} // namespace kelmora
