// Launcher settings: installation directory, launcher_config.json, portable mode, the
// protected-folder list and the installation record.

#include "config/settings_store.h"

#include "base/disk_names.h"
#include "base/errors.h"
#include "fs/file_io.h"
#include "fs/files.h"
#include "kelmora/build_config.h"
#include "platform/platform.h"
#include "json/ascii_json.h"
#include "json/bounded_parse.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// The last path component of every default directory that default_kelmora_directory returns.
constexpr const char* default_folder_name = "Quillmarsh";

bool exists(const std::string& path)
{
    // With the error_code overload, a failure such as a denied permission gives false instead of
    // throwing.
    std::error_code error;
    return fs::exists(platform::to_path(path), error);
}

bool is_directory(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(platform::to_path(path), error);
}

std::string current_directory()
{
    // On failure, fs::current_path returns an empty path rather than throwing, so the paths built
    // from it start from that empty path.
    std::error_code error;
    return platform::from_path(fs::current_path(error));
}

const std::string* string_member(const nlohmann::ordered_json& object, const char* key)
{
    const auto found = object.find(key);
    // The pointer points into `object` and is valid only while that JSON value lives. A missing
    // member and a member that is not a string both give null.
    return (found != object.end() && found->is_string()) ? &found->get_ref<const std::string&>() : nullptr;
}

// The member as a list of names when it is a non-empty array of strings; anything else (missing,
// empty, another type, an element that is not a string) counts as missing.
std::optional<std::vector<std::string>> folder_list_member(const nlohmann::ordered_json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array() || found->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& element : *found) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        names.push_back(element.get<std::string>());
    }
    return names;
}

// The settings file's bytes when it is a regular file of sane size; no value otherwise.
std::optional<std::string> current_settings_bytes(const std::string& path)
{
    try {
        return files::read_regular_file(path, SettingsStore::max_file_size);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<LocalConfigRecord> parse_local_config(std::string_view bytes)
{
    const std::optional<std::string> text = platform::decode_system_text(bytes);
    // A byte-order mark makes the file unreadable: the launcher never writes one.
    if (!text || text->rfind("\xEF\xBB\xBF", 0) == 0) {
        return std::nullopt;
    }
    const json::ParsedJson parsed = json::parse_bounded(*text);
    // Valid JSON that is not an object, such as `[1]`, is refused like text that does not parse.
    if (parsed.outcome != json::ParsedJson::Outcome::parsed || !parsed.value.is_object()) {
        return std::nullopt;
    }
    LocalConfigRecord record;
    // {"last_version": 3} keeps last_version empty but still yields a record.
    if (const auto* version = string_member(parsed.value, "last_version")) {
        record.last_version = *version;
    }
    if (const auto* update = string_member(parsed.value, "last_update")) {
        record.last_update = *update;
    }
    // `{}` gives a record with empty strings and no folder list.
    record.protected_folders = folder_list_member(parsed.value, "protected_folders");
    return record;
}

std::string default_kelmora_directory()
{
    const std::string appdata = platform::expand_env("%APPDATA%");
    // The preferred folder is chosen only when the folder it goes in exists. create_directories
    // reports no error when Quillmarsh is already there, so an existing folder is reused.
    if (!appdata.empty() && is_directory(appdata)) {
        std::string preferred = platform::join_path(appdata, default_folder_name);
        std::error_code error;
        fs::create_directories(platform::to_path(preferred), error);
        if (!error) {
            return preferred;
        }
    }
    // The candidates are tried in this order and are returned only if they already exist. None of
    // them is created.
    const std::string candidates[] = {
        platform::join_path(platform::expand_env("%USERPROFILE%"), "Documents", default_folder_name),
        platform::join_path(platform::expand_env("%PROGRAMFILES%"), default_folder_name),
        platform::join_path(platform::expand_env("%PROGRAMFILES(X86)%"), default_folder_name),
        platform::join_path(current_directory(), default_folder_name),
    };
    for (const auto& candidate : candidates) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    // This is the same path as the last candidate, returned although nothing exists there.
    return platform::join_path(current_directory(), default_folder_name);
}

bool is_packaged_build()
{
    return build::packaged;
}

std::string launcher_executable_dir()
{
    // Packaged or not: the folder of the running executable.
    return platform::executable_dir();
}

SettingsStore::SettingsStore(std::string kelmora_dir, std::vector<std::string> default_protected_folders)
    : default_protected_folders_(std::move(default_protected_folders)), protected_folders_(default_protected_folders_),
      target_folder_name_(disk_names::client_folder)
{
    // This derives config_file from the directory. Nothing is read until load is called.
    set_location(std::move(kelmora_dir));
}

void SettingsStore::set_location(std::string kelmora_dir)
{
    // Deriving the file from the directory and publishing both together keeps any reader from
    // seeing one without the other.
    std::string config_file = platform::join_path(kelmora_dir, file_name);
    location_.set(Location{std::move(kelmora_dir), std::move(config_file)});
}

std::string SettingsStore::kelmora_dir() const
{
    return location_.snapshot()->kelmora_dir;
}

std::string SettingsStore::config_file() const
{
    return location_.snapshot()->config_file;
}

std::string SettingsStore::last_version() const
{
    return record_.snapshot()->last_version;
}

std::string SettingsStore::last_update() const
{
    return record_.snapshot()->last_update;
}

std::vector<std::string> SettingsStore::protected_folders() const
{
    return protected_folders_.get();
}

void SettingsStore::set_kelmora_directory(const std::string& directory)
{
    if (directory.empty()) {
        return;
    }
    // The directory changes first; the settings file follows only once the folder exists.
    location_.set(Location{directory, config_file()});
    files::create_folders(directory);
    // Now that the folder exists, the settings file path moves into it.
    set_location(directory);
    save();
}

void SettingsStore::enable_portable_mode(const std::string& search_dir)
{
    try {
        // Only whether portable.flag exists matters: its contents are never read.
        if (!exists(platform::join_path(search_dir, "portable.flag"))) {
            return;
        }
        const std::string target = platform::join_path(search_dir, "Kelmora");
        std::error_code error;
        fs::create_directories(platform::to_path(target), error);
        // If the folder cannot be created, the location stays where it was and nothing is saved.
        if (error) {
            return;
        }
        set_location(target);
        save();
    } catch (const std::exception&) {
        // Portable mode is an option: without it the launcher works from the default directory.
    }
}

void SettingsStore::load()
{
    const std::string path = config_file();
    // The record starts empty, so a missing or unreadable file clears any version set earlier
    // through set_installation_record.
    Record record;
    if (exists(path)) {
        // Not a regular file of sane size: unreadable, like a file that is not JSON.
        const std::optional<std::string> bytes = current_settings_bytes(path);
        std::optional<LocalConfigRecord> read = bytes ? parse_local_config(*bytes) : std::nullopt;
        if (read) {
            record.last_version = std::move(read->last_version);
            record.last_update = std::move(read->last_update);
            // Only a non-empty list replaces the one in force. That list is the defaults or the
            // one an earlier load read.
            if (read->protected_folders) {
                protected_folders_.set(std::move(*read->protected_folders));
            }
        }
    }
    // The record is published even when it is empty.
    record_.set(std::move(record));
}

bool SettingsStore::save() const
{
    try {
        const auto location = location_.snapshot();
        const auto record = record_.snapshot();
        const auto folders = protected_folders_.snapshot();
        // The folder is created before the comparison and the write, so a write into a new
        // directory has somewhere to go.
        files::create_folders(location->kelmora_dir);
        const std::string bytes = json::dump_local_config(record->last_version, record->last_update, *folders);
        // A file that already holds these bytes stays as it is: every start before the client is
        // installed saves the same settings again, and each write waits for the disk.
        if (current_settings_bytes(location->config_file) != bytes) {
            files::write_file_atomically(location->config_file, bytes);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void SettingsStore::set_protected_folders(std::vector<std::string> folders)
{
    // set_protected_folders({}) restores the defaults and saves them.
    protected_folders_.set(folders.empty() ? default_protected_folders_ : std::move(folders));
    save();
}

void SettingsStore::add_protected_folder(const std::string& folder_name)
{
    auto folders = protected_folders_.get();
    // An empty name and a name already in the list change nothing, and nothing is saved.
    if (folder_name.empty() || std::find(folders.begin(), folders.end(), folder_name) != folders.end()) {
        return;
    }
    folders.push_back(folder_name);
    protected_folders_.set(std::move(folders));
    save();
}

void SettingsStore::remove_protected_folder(const std::string& folder_name)
{
    auto folders = protected_folders_.get();
    // Only the first match goes. A list set directly or loaded from the file can hold a name
    // twice: ["a","a"] becomes ["a"].
    const auto found = std::find(folders.begin(), folders.end(), folder_name);
    if (found == folders.end()) {
        return;
    }
    folders.erase(found);
    protected_folders_.set(std::move(folders));
    save();
}

void SettingsStore::set_installation_record(std::string version, std::string update_time)
{
    // The record replaces both fields at once. It stays in memory until save, and a later load
    // overwrites it.
    record_.set(Record{std::move(version), std::move(update_time)});
}

std::string SettingsStore::download_folder_path() const
{
    return platform::join_path(kelmora_dir(), download_folder_name_);
}

std::string SettingsStore::target_folder_path() const
{
    return platform::join_path(kelmora_dir(), target_folder_name_);
}

std::pair<std::string, std::string> SettingsStore::ensure_folders_exist() const
{
    // The download folder is created first. If creating it throws, the client folder is not
    // created.
    std::pair<std::string, std::string> paths{download_folder_path(), target_folder_path()};
    files::create_folders(paths.first);
    files::create_folders(paths.second);
    return paths;
}

} // namespace kelmora
