#pragma once

#include "deployment.h"
#include "github_downloader.h"
#include "published.h"
#include "types.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora {

// What a LauncherCore takes from its surroundings. The defaults are the running program's; tests
// pass their own (local servers, a folder standing in for the executable's).
struct CoreOptions
{
    DeploymentSettings deployment = DeploymentSettings::from_environment();
    // The folder portable mode looks in; LauncherCore::executable_dir() when not given.
    std::optional<std::string> executable_dir;
};

// The launcher's core: local settings and installation directory, installed and latest client
// version, the installation pipeline, client-folder cleaning and preservation, and the game
// launch. One object lives for the whole process; its operations are blocking and are called
// from the GUI thread and from worker threads. Fields that several threads read are published as
// whole values. The operations live in one source file per concern (settings.cpp, versions.cpp,
// installer.cpp, client_folder.cpp, game_launch.cpp).
class LauncherCore
{
public:
    static constexpr const char* launcher_version = "2.0.0";

    explicit LauncherCore(std::optional<std::string> kelmora_dir = std::nullopt, CoreOptions options = {});
    ~LauncherCore();

    LauncherCore(const LauncherCore&) = delete;
    LauncherCore& operator=(const LauncherCore&) = delete;

    // --- Settings and installation directory (settings.cpp) ---

    std::string get_default_kelmora_directory() const;
    // Switches the installation directory and writes the settings held in memory there. Throws
    // when the directory cannot be created.
    void set_kelmora_directory(const std::string& directory);
    static bool is_frozen();
    static std::string executable_dir();
    void enable_portable_mode_if_requested();
    void load_config();
    bool save_config();
    std::string get_current_launcher_version() const;
    void set_protected_folders(std::vector<std::string> folders);
    void add_protected_folder(const std::string& folder_name);
    void remove_protected_folder(const std::string& folder_name);
    std::string get_download_folder_path() const;
    std::string get_target_folder_path() const;
    // Creates the download and client folders; returns (download folder, client folder).
    std::pair<std::string, std::string> ensure_folders_exist();

    std::string kelmora_dir() const;
    std::string config_file() const;
    bool first_run() const { return first_run_; }
    bool debug_players() const { return debug_players_; }
    std::string last_version() const;
    std::string last_update() const;
    std::vector<std::string> protected_folders() const;
    const std::vector<std::string>& default_protected_folders() const { return default_protected_folders_; }
    const std::string& download_folder_name() const { return download_folder_name_; }
    const std::string& target_folder_name() const { return target_folder_name_; }
    const CoreOptions& options() const { return options_; }

    // --- Remote configuration (remote_config.cpp) ---

    // The first remote configuration fetched successfully, kept for the life of the core; a
    // failed fetch is not kept, so the next call fetches again. force_refresh fetches anew and
    // replaces the kept copy with the result.
    std::optional<RemoteConfig> get_remote_config(bool force_refresh = false);
    GitHubDownloader& github_downloader() { return *github_downloader_; }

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
    std::string portable_search_dir() const;

    CoreOptions options_;
    Published<Location> location_;
    std::vector<std::string> default_protected_folders_;
    Published<std::vector<std::string>> protected_folders_;
    std::string download_folder_name_;
    std::string target_folder_name_;
    Published<Record> record_;
    bool first_run_ = false;
    bool debug_players_ = false;

    // Remote configuration (remote_config.cpp).
    std::unique_ptr<GitHubDownloader> github_downloader_;
    Published<std::optional<RemoteConfig>> remote_config_;
};

} // namespace kelmora
