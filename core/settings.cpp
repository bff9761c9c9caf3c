// Launcher settings: installation directory, launcher_config.json, portable mode and the
// protected-folder list.

#include "launcher_core.h"

#include "base/errors.h"
#include "base/names.h"
#include "fs/files.h"
#include "kelmora/build_config.h"
#include "platform/platform.h"
#include "json/ascii_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

constexpr const char* settings_file_name = "launcher_config.json";
constexpr const char* default_folder_name = "Quillmarsh";

// Uses the error_code overload, so an error while checking counts as "does not exist" and nothing
// throws.
bool exists(const std::string& path)
{
    std::error_code error;
    return fs::exists(platform::to_path(path), error);
}

bool is_directory(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(platform::to_path(path), error);
}

// When the working folder cannot be found, fs::current_path gives an empty path, so the result is
// an empty string.
std::string current_directory()
{
    std::error_code error;
    return platform::from_path(fs::current_path(error));
}

// Unlike the checks above, this throws FileSystemError naming the folder. A folder that already
// exists is not an error.
void create_directories(const std::string& path)
{
    std::error_code error;
    fs::create_directories(platform::to_path(path), error);
    if (error) {
        throw FileSystemError("Could not create folder " + path + ": " + error.message());
    }
}

// Returns a pointer into `object`, valid only while `object` lives. Null for a missing or
// non-string member, so the caller keeps its default.
const std::string* string_member(const nlohmann::ordered_json& object, const char* key)
{
    const auto found = object.find(key);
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

} // namespace

// load_config reads the file that set_location named, so the location must be set first.
// protected_folders_ must already hold the defaults, because load_config replaces them only with a
// valid list.
LauncherCore::LauncherCore(std::optional<std::string> kelmora_dir, CoreOptions options) : options_(std::move(options))
{
    // 1. The installation directory.
    set_location(kelmora_dir && !kelmora_dir->empty() ? *kelmora_dir : get_default_kelmora_directory());
    // 2. The remote configuration and release source (its cache, step 6, starts empty).
    github_downloader_ = std::make_unique<GitHubDownloader>(options_.deployment);
    // 3. Protected folders.
    default_protected_folders_ = {"minimap", "conf", "characterdata"};
    protected_folders_.set(default_protected_folders_);
    // 4. Folder names.
    download_folder_name_ = "downloadclient";
    target_folder_name_ = names::client_folder;
    // 5.-8. The settings of that directory, and whether they record an installed version.
    load_config();
    // An empty last_version counts as a first run. That covers a missing file, an unreadable one,
    // or one without a string "last_version".
    first_run_ = last_version().empty();
    // 9. Portable mode may move the directory after first_run was decided.
    enable_portable_mode_if_requested();
    // 10.
    debug_players_ = platform::get_env("LAUNCHER_DEBUG_PLAYERS").value_or("0") == "1";
}

LauncherCore::~LauncherCore() = default;

// The settings file always lies inside the directory. Both are published together as one Location,
// so any snapshot sees a matching pair.
void LauncherCore::set_location(std::string kelmora_dir)
{
    std::string config_file = platform::join_path(kelmora_dir, settings_file_name);
    location_.set(Location{std::move(kelmora_dir), std::move(config_file)});
}

std::string LauncherCore::kelmora_dir() const
{
    return location_.snapshot()->kelmora_dir;
}

std::string LauncherCore::config_file() const
{
    return location_.snapshot()->config_file;
}

std::string LauncherCore::last_version() const
{
    return record_.snapshot()->last_version;
}

std::string LauncherCore::last_update() const
{
    return record_.snapshot()->last_update;
}

std::vector<std::string> LauncherCore::protected_folders() const
{
    return protected_folders_.get();
}

// Prefers %APPDATA%\Quillmarsh and creates it if needed. Otherwise it takes the first candidate
// that already exists, and the candidates are not created. Failing all of those, it returns the
// working-folder candidate without creating it.
std::string LauncherCore::get_default_kelmora_directory() const
{
    const std::string appdata = platform::expand_env("%APPDATA%");
    if (!appdata.empty() && is_directory(appdata)) {
        std::string preferred = platform::join_path(appdata, default_folder_name);
        std::error_code error;
        fs::create_directories(platform::to_path(preferred), error);
        if (!error) {
            return preferred;
        }
    }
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
    return platform::join_path(current_directory(), default_folder_name);
}

void LauncherCore::set_kelmora_directory(const std::string& directory)
{
    if (directory.empty()) {
        return;
    }
    // The directory changes first; the settings file follows only once the folder exists.
    location_.set(Location{directory, config_file()});
    create_directories(directory);
    set_location(directory);
    save_config();
}

bool LauncherCore::is_frozen()
{
    return build::packaged;
}

std::string LauncherCore::executable_dir()
{
    // Packaged or not: the folder of the running executable.
    return platform::executable_dir();
}

std::string LauncherCore::portable_search_dir() const
{
    // The executable_dir option overrides the running executable's folder, so portable mode can be
    // tried against another folder.
    return options_.executable_dir ? *options_.executable_dir : executable_dir();
}

// Portable mode is on when "portable.flag" sits in the search folder. The settings then move to
// its "Kelmora" subfolder. load_config is not run again, so the record read from the earlier
// directory is what gets saved there. If the folder cannot be created, the location stays as it
// was.
void LauncherCore::enable_portable_mode_if_requested()
{
    try {
        const std::string base = portable_search_dir();
        if (!exists(platform::join_path(base, "portable.flag"))) {
            return;
        }
        const std::string target = platform::join_path(base, "Kelmora");
        std::error_code error;
        fs::create_directories(platform::to_path(target), error);
        if (error) {
            return;
        }
        set_location(target);
        save_config();
    } catch (const std::exception&) {
        // Portable mode is an option: without it the launcher works from the default directory.
    }
}

// The record is always replaced. Any unreadable case leaves it empty, and a member of the wrong
// type leaves that field empty. For example, {"last_version": 5} gives an empty last_version.
void LauncherCore::load_config()
{
    const std::string path = config_file();
    Record record;
    if (exists(path)) {
        const std::optional<std::string> bytes = files::read_file_bytes(path);
        const std::optional<std::string> text = bytes ? platform::decode_system_text(*bytes) : std::nullopt;
        // A byte-order mark makes the file unreadable: the launcher never writes one.
        const bool readable = text && text->rfind("\xEF\xBB\xBF", 0) != 0;
        nlohmann::ordered_json data;
        if (readable) {
            // With exceptions off, invalid JSON parses to a discarded value, which is not an
            // object, so the members below are skipped.
            data = nlohmann::ordered_json::parse(*text, nullptr, false);
        }
        if (readable && data.is_object()) {
            if (const auto* version = string_member(data, "last_version")) {
                record.last_version = *version;
            }
            if (const auto* update = string_member(data, "last_update")) {
                record.last_update = *update;
            }
            if (auto folders = folder_list_member(data, "protected_folders")) {
                protected_folders_.set(std::move(*folders));
            }
        }
    }
    record_.set(std::move(record));
}

// The three snapshots are taken one after another. Any exception gives false: creating the folder,
// building the text, or writing the file.
bool LauncherCore::save_config()
{
    try {
        const auto location = location_.snapshot();
        const auto record = record_.snapshot();
        const auto folders = protected_folders_.snapshot();
        create_directories(location->kelmora_dir);
        const std::string bytes = json::dump_local_config(record->last_version, record->last_update, *folders);
        // A file that already holds these bytes stays as it is: every start before the client is
        // installed saves the same settings again, and each write waits for the disk.
        if (files::read_file_bytes(location->config_file) != bytes) {
            files::write_file_atomically(location->config_file, bytes);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string LauncherCore::get_current_launcher_version() const
{
    return launcher_version;
}

void LauncherCore::set_protected_folders(std::vector<std::string> folders)
{
    // An empty list restores the defaults rather than storing nothing, which matches load_config
    // treating an empty list as missing.
    protected_folders_.set(folders.empty() ? default_protected_folders_ : std::move(folders));
    save_config();
}

void LauncherCore::add_protected_folder(const std::string& folder_name)
{
    auto folders = protected_folders_.get();
    // An empty name or one already listed changes nothing, and nothing is saved.
    if (folder_name.empty() || std::find(folders.begin(), folders.end(), folder_name) != folders.end()) {
        return;
    }
    folders.push_back(folder_name);
    protected_folders_.set(std::move(folders));
    save_config();
}

void LauncherCore::remove_protected_folder(const std::string& folder_name)
{
    auto folders = protected_folders_.get();
    // Only the first match is removed. A list loaded from the file may hold duplicates, and the
    // later ones stay.
    const auto found = std::find(folders.begin(), folders.end(), folder_name);
    if (found == folders.end()) {
        return;
    }
    folders.erase(found);
    protected_folders_.set(std::move(folders));
    save_config();
}

std::string LauncherCore::get_download_folder_path() const
{
    return platform::join_path(kelmora_dir(), download_folder_name_);
}

std::string LauncherCore::get_target_folder_path() const
{
    return platform::join_path(kelmora_dir(), target_folder_name_);
}

// The download folder is created first. A failure throws FileSystemError, so the target folder may
// not exist when the download folder does.
std::pair<std::string, std::string> LauncherCore::ensure_folders_exist()
{
    std::pair<std::string, std::string> paths{get_download_folder_path(), get_target_folder_path()};
    create_directories(paths.first);
    create_directories(paths.second);
    return paths;
}

} // namespace kelmora
