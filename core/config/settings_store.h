#pragma once

// The launcher's local settings: where the installation directory lies, launcher_config.json in
// it, portable mode, the protected-folder list and the record of the last installation.

#include "base/published.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora {

// The default installation directory: %APPDATA%\Quillmarsh when %APPDATA% names an existing folder
// (created when missing), else the first existing of the fall-back candidates, else the working
// directory joined with "Quillmarsh", not created.
std::string default_kelmora_directory();

// Whether this is the packaged build.
bool is_packaged_build();

// The folder portable mode looks in: the executable's folder when packaged, the core's source
// folder in a development build.
std::string launcher_executable_dir();

// What launcher_config.json records, as it is read.
struct LocalConfigRecord
{
    std::string last_version;
    std::string last_update;
    // No value when the file holds no non-empty list of names: the list in force stays then.
    std::optional<std::vector<std::string>> protected_folders;

    bool operator==(const LocalConfigRecord&) const = default;
};

// The record in a settings file's bytes; no value when they are unreadable as settings: text the
// system's code page cannot decode, a byte-order mark, anything but a JSON object (nested no deeper
// than json::max_depth). A member of the wrong type counts as missing.
std::optional<LocalConfigRecord> parse_local_config(std::string_view bytes);

// The settings of one installation directory. The values that several threads read (location,
// protected list, installation record) are published as whole values: a reader sees a whole old
// or a whole new one. Safe to use from several threads; the writes are made by one at a time.
class SettingsStore
{
public:
    static constexpr const char* file_name = "launcher_config.json";
    // A larger settings file, or one that is not a regular file, is unreadable: read at once as no
    // settings, never waited on.
    static constexpr std::size_t max_file_size = std::size_t{1} << 20;

    // The settings of `kelmora_dir` with the default protected list; nothing is read yet.
    SettingsStore(std::string kelmora_dir, std::vector<std::string> default_protected_folders);

    std::string kelmora_dir() const;
    std::string config_file() const;
    std::string last_version() const;
    std::string last_update() const;
    std::vector<std::string> protected_folders() const;
    const std::vector<std::string>& default_protected_folders() const { return default_protected_folders_; }
    const std::string& download_folder_name() const { return download_folder_name_; }
    const std::string& target_folder_name() const { return target_folder_name_; }

    // Switches the installation directory and writes the settings held in memory there. An empty
    // directory does nothing. Throws FileSystemError when the directory cannot be created; the
    // directory has then changed and the settings file has not.
    void set_kelmora_directory(const std::string& directory);
    // When search_dir holds portable.flag: moves the installation directory to search_dir\Kelmora
    // (created) and writes the settings there. Any failure leaves everything as it was, silently.
    void enable_portable_mode(const std::string& search_dir);
    // Reads launcher_config.json: the version and time, and a non-empty protected list. A missing
    // or unreadable file gives an empty record and keeps the list.
    void load();
    // Writes launcher_config.json whole, creating the directory; false on any failure.
    bool save() const;

    // Each saves when it changed the list. An empty list puts the defaults back.
    void set_protected_folders(std::vector<std::string> folders);
    void add_protected_folder(const std::string& folder_name);
    void remove_protected_folder(const std::string& folder_name);

    // Sets last_version and last_update as one record. Nothing is saved.
    void set_installation_record(std::string version, std::string update_time);

    std::string download_folder_path() const;
    std::string target_folder_path() const;
    // Creates the download and client folders; returns (download folder, client folder). Throws
    // FileSystemError.
    std::pair<std::string, std::string> ensure_folders_exist() const;

private:
    struct Location
    {
        std::string kelmora_dir;
        std::string config_file;
    };
    struct Record
    {
        std::string last_version;
        std::string last_update;
    };

    void set_location(std::string kelmora_dir);

    Published<Location> location_;
    std::vector<std::string> default_protected_folders_;
    Published<std::vector<std::string>> protected_folders_;
    std::string download_folder_name_ = "downloadclient";
    std::string target_folder_name_;
    Published<Record> record_;
};

} // namespace kelmora
