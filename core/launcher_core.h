#pragma once

#include "base/errors.h"
#include "base/published.h"
#include "client_folder.h"
#include "client_installer.h"
#include "deployment.h"
#include "file_manager.h"
#include "github_downloader.h"
#include "minimap.h"
#include "net/http_session.h"
#include "platform/platform.h"
#include "self_update.h"
#include "settings_store.h"
#include "types.h"
#include "version_status.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelmora {

// The core's own requests outside GitHub: the login service, the minimap packs and the
// players-online lookup. They go through a plain session that sends only the HTTP client's default
// headers. The time-outs bound connecting and each wait for data; tests change them.
struct ServiceOptions
{
    net::SessionOptions session;
    std::chrono::milliseconds login_timeout = std::chrono::seconds(8);
    std::chrono::milliseconds minimap_timeout = std::chrono::seconds(30);
    // A JSON endpoint and a page of the players-online lookup.
    std::chrono::milliseconds players_api_timeout = std::chrono::seconds(5);
    std::chrono::milliseconds players_page_timeout = std::chrono::seconds(8);
    // Bounds the whole of each login-service and players-online request (not the minimap packs).
    std::chrono::milliseconds text_deadline = net::small_request_deadline;
};

// What a LauncherCore takes from its surroundings. The defaults are the running program's; tests
// pass their own (local servers, a folder standing in for the executable's).
struct CoreOptions
{
    DeploymentSettings deployment = DeploymentSettings::from_environment();
    // The folder portable mode looks in; LauncherCore::executable_dir() when not given.
    std::optional<std::string> executable_dir;
    ServiceOptions services;
    // The self-update's time-outs and, for tests, the executable it replaces and the process its
    // script waits for; the REST API base URL and the signing key come from `deployment`.
    SelfUpdateOptions self_update;
    // Whether the launcher runs as its packaged executable, which alone updates itself; by default
    // whether this build is the packaged one (LauncherCore::is_frozen). The program sets it.
    std::optional<bool> packaged;
};

// The launcher's core, one object for the whole process: a facade over the services. Each
// operation gathers the values its service needs and calls it; the contracts are in the service
// headers named in each heading. It holds what the services share: the settings, the release
// source, the cached remote configuration, the installation slot, the client folder's lock and the
// installation directory's lock. Operations block; the programs call them from worker threads.
//
// The operations the window and kelmora use come first; those that only tests and kelmora's file
// commands use follow under their own heading.
class LauncherCore
{
public:
    static constexpr const char* launcher_version = "2.0.0";

    explicit LauncherCore(std::optional<std::string> kelmora_dir = std::nullopt, CoreOptions options = {});
    ~LauncherCore();

    LauncherCore(const LauncherCore&) = delete;
    LauncherCore& operator=(const LauncherCore&) = delete;

    // --- Start-up: installation directory and its lock (settings_store.h, client_installer.h) ---

    bool first_run() const { return first_run_; }
    // The first run's rule: the folder "Quillmarsh" under %APPDATA% is created with its parents
    // and becomes the installation directory (set_kelmora_directory). Returns that folder; throws
    // with the reason when it cannot be created or used. Every program over the core applies it on
    // a first run, so they all find the same installation.
    std::string adopt_first_run_directory();
    // Takes the installation directory's lock (launcher.lock) for the life of this core, unless it
    // holds it already: true when it holds it, false when another process does. Taking it
    // finishes or undoes an installation an earlier run left unfinished and removes what killed
    // runs left behind; problems there are printed, not thrown. Throws FileSystemError when the
    // lock file cannot be made.
    bool lock_installation_directory();
    bool holds_installation_lock() const { return installation_lock_.has_value(); }
    std::string installation_lock_file() const;
    std::string kelmora_dir() const;
    // Whether the launcher runs as its packaged executable (CoreOptions::packaged).
    bool runs_packaged() const { return options_.packaged.value_or(is_frozen()); }
    std::string get_current_launcher_version() const;

    // --- Versions and the update decision (version_status.h) ---

    // Stands for the absence of an installed version in records and in the window.
    static constexpr const char* not_installed = not_installed_text;
    // The installed version when a client executable exists without any version record.
    static constexpr const char* unknown_installed_version = unknown_installed_version_text;

    // get_current_version, or "Not installed" when that gives no value or an empty text.
    std::string installed_version_text() const;
    // kelmora::decide_update for the installed version, the cached configuration's auto-install
    // flag and the latest release. A stop asked for on `stop` once the flag is read ends the check
    // with LauncherError "The update check was stopped". A failed decision carries the release
    // API's wait (retry_after) and the noted reason; up_to_date becomes install_missing when the
    // recorded version is not the one in the client's version.txt.
    UpdateDecision decide_update(std::string current_version, const std::stop_token& stop = {});
    // The complete answer of a version check for the configuration dialog; raises nothing.
    VersionStatus check_kelmora_version_status();

    // --- Installation (client_installer.h) ---

    // Fetches the configuration once, resolves what to download, applies the configuration's
    // protected folders, recovers an interrupted run and runs install_client; the old client's
    // entries are then removed in the background. Returns true; every failure prints "Installation
    // error: {error}" and throws. One installation runs at a time: a call while another runs fails
    // at once; a minimap pack being installed is waited for (or a stop in `stop`).
    bool download_and_install(const ProgressCallback& progress_callback = {}, std::stop_token stop = {});
    // True while download_and_install runs.
    bool installation_running() const { return installation_running_.load(); }
    // Whether an installation's download broke off part-way and kept its bytes for the next
    // attempt to resume. Local files only; raises nothing.
    bool has_interrupted_download() const;
    // Waits until the old client's entries that the last installation left to the background are
    // removed (the core's end waits for that too).
    void wait_for_background_removal();
    // True while an installation changes the client folder, in this process or (its journal says
    // so) in another, and while a journal that recovery could not finish or undo remains.
    bool client_being_replaced() const;
    // The same for this process alone, without a look at the disk.
    bool replacing_client_here() const { return client_changing_.load(); }

    // --- Play, minimap packs and players online (game_launch.h, minimap.h, players_online.h) ---

    // refresh_boosted_creature_cache in game_launch.h for the cached configuration's login_url;
    // false for any failure, nothing printed. A stop on `stop` ends the request within a second.
    bool refresh_boosted_creature_cache(std::stop_token stop);
    // Starts the client (start_game_client) without refreshing the cache; refused with a
    // LauncherError while the client is being replaced.
    void start_kelmora_client();
    // Whether a client executable of the search table exists, so that PLAY has something to start.
    bool game_client_present() const;
    // install_minimap_pack in minimap.h. A second one waits until the first has ended (or a stop
    // in `stop`); while the client installs it fails at once.
    void install_minimap_pack(const std::string& pack_key, const MinimapProgress& progress, std::stop_token stop = {});
    // find_players_online for the deployment's web site; PLAYERS_FORCE_SCRAPE and
    // PLAYERS_API_ENDPOINTS are read at each call. No value when nothing gives a count.
    std::optional<int> get_players_online(std::optional<bool> force_scrape = std::nullopt);
    // The same lookup, also telling whether the web site answered at all (the game's services are
    // online) when it gave no count.
    struct GameServicesStatus
    {
        bool online = false;
        std::optional<int> players_online;
    };
    GameServicesStatus check_game_services();

    // --- Launcher self-update (self_update.h, launcher_update_note.h) ---

    // SelfUpdater::check for the cached configuration.
    std::optional<LauncherUpdateStatus> check_launcher_update();
    // SelfUpdater::install_without_asking for the cached configuration; an error means no.
    bool install_launcher_update_without_asking();
    std::optional<std::string> download_launcher_update(const std::string& download_url,
                                                        const PercentCallback& progress_callback = {});
    // True once the update script runs; the caller then ends the process.
    bool apply_launcher_update(const std::string& update_file_path);
    // Leaves the note for the launcher that the started update script puts in place. Throws
    // FileSystemError when it cannot be written.
    void note_launcher_update_started();
    // The version that ran before a self-update replaced this launcher, once; no value otherwise.
    std::optional<std::string> take_launcher_update_note();

    // --- Shared parts ---

    // The first remote configuration fetched successfully, kept for the life of the core; a
    // failed fetch is not kept, so the next call fetches again. force_refresh fetches anew and
    // replaces the kept copy with the result.
    std::optional<RemoteConfig> get_remote_config(bool force_refresh = false);
    GitHubDownloader& github_downloader() { return *github_downloader_; }
    // The core's one file manager. Its protected list starts as its own and follows the core's
    // once one of the three list operations changes the core's.
    FileManager& file_manager() { return file_manager_; }
    // The session of the login-service, minimap and self-update requests.
    net::HttpSession& service_session() { return *service_session_; }
    // Ends every request of the core, running or to come; a job still waiting on a request ends
    // within about a second. The program is closing. Any thread.
    void stop_requests();
    const CoreOptions& options() const { return options_; }
    bool debug_players() const { return debug_players_; }

    // --- Named operations that only tests and kelmora's file commands use ---
    // Thin delegates; the contracts are in the headers named.

    // Settings (settings_store.h).
    std::string get_default_kelmora_directory() const;
    // Throws when the directory cannot be created.
    void set_kelmora_directory(const std::string& directory);
    static bool is_frozen();
    static std::string executable_dir();
    void enable_portable_mode_if_requested();
    void load_config();
    bool save_config();
    // Each gives the file manager a copy of the list when it changed the list (set always does).
    void set_protected_folders(std::vector<std::string> folders);
    void add_protected_folder(const std::string& folder_name);
    void remove_protected_folder(const std::string& folder_name);
    std::string get_download_folder_path() const;
    std::string get_target_folder_path() const;
    // Creates the download and client folders; returns (download folder, client folder).
    std::pair<std::string, std::string> ensure_folders_exist();
    std::string config_file() const;
    std::string last_version() const;
    std::string last_update() const;
    std::vector<std::string> protected_folders() const;
    const std::vector<std::string>& default_protected_folders() const { return settings_.default_protected_folders(); }
    const std::string& download_folder_name() const { return settings_.download_folder_name(); }
    const std::string& target_folder_name() const { return settings_.target_folder_name(); }

    // Versions (version_status.h).
    std::optional<std::string> get_current_version() const;
    static int _compare_versions(const nlohmann::ordered_json& version1, const nlohmann::ordered_json& version2);
    // An optional version as a comparison argument: null when there is none.
    static nlohmann::ordered_json version_value(const std::optional<std::string>& version);
    static bool is_nothing_installed(const std::optional<std::string>& version);
    static std::string version_text(const nlohmann::ordered_json& value);
    // latest_release_info: fetches the configuration afresh.
    std::optional<nlohmann::ordered_json> get_latest_release_info();
    static std::string without_version_prefix(std::string text);
    static std::string latest_version_text(const nlohmann::ordered_json& release);
    // The configuration-flag rule for auto_install_updates of the cached configuration; off when
    // it cannot be read.
    bool auto_install_enabled();
    static UpdateDecision
    decide_update(std::string current_version, bool auto_install, const std::optional<nlohmann::ordered_json>& release);
    // A recorded version that the client's version.txt does not hold counts as nothing installed.
    bool is_update_available();

    // Client folder (client_folder.h), with the core's protected list.
    void clean_target_directory(const std::string& target_path, bool prune_old_backups = true);
    void backup_protected_folders_from_target(const std::string& backup_dir, const std::string& target_path);
    void restore_protected_folders_to_target(const std::string& backup_dir, const std::string& target_path);
    // The same copy and restore between the installation directory and backup_dir/backup; the
    // restore copies, leaving the backup as it was.
    void backup_protected_folders(const std::string& backup_dir);
    void restore_protected_folders(const std::string& backup_dir);
    void extract_to_download_folder(const std::string& zip_path, const std::string& download_path);
    void extract_update(const std::string& zip_path);
    void move_files_to_target(const std::string& download_path, const std::string& target_path);

    // Play (game_launch.h): the same refresh without a stop; the refresh, then
    // start_kelmora_client.
    bool refresh_boosted_creature_cache();
    void launch_kelmora();

    // Self-update (self_update.h).
    static bool _is_newer_version(const nlohmann::ordered_json& latest, const nlohmann::ordered_json& current);
    static std::optional<std::string> _get_launcher_download_url(const nlohmann::ordered_json& release_data);

private:
    std::string portable_search_dir() const;
    // False when a version is recorded and the client's version.txt does not hold it.
    bool recorded_client_intact() const;
    // get_current_version, or no value when the recorded client is not intact.
    std::optional<std::string> checked_current_version() const;
    std::optional<int> find_players(std::optional<bool> force_scrape, bool* answered);

    CoreOptions options_;
    SettingsStore settings_;
    bool first_run_ = false;
    bool debug_players_ = false;

    std::unique_ptr<GitHubDownloader> github_downloader_;
    // Made right after the downloader; its list is its own until the core's list changes.
    FileManager file_manager_;
    // The first remote configuration fetched successfully.
    Published<std::optional<RemoteConfig>> remote_config_;

    // Whether an installation holds the installation slot.
    std::atomic<bool> installation_running_{false};

    // The session of the login-service and minimap requests: options_ is initialised before this.
    std::unique_ptr<net::HttpSession> service_session_ = std::make_unique<net::HttpSession>(options_.services.session);
    // The self-update's requests go through the same plain session.
    std::unique_ptr<SelfUpdater> make_self_updater();
    std::unique_ptr<SelfUpdater> self_updater_ = make_self_updater();
    // Held while a minimap pack or the client installs: both move and fill the client folder.
    std::timed_mutex client_folder_mutex_;

    // Finishes or undoes what an earlier run left (recover_interrupted_installation in
    // client_installer.h), keeping protected_list; must_save fails it when the settings cannot be
    // saved.
    RecoveryOutcome recover_interrupted_installation_here(std::vector<std::string> protected_list, bool must_save);
    void refuse_while_client_replaced() const;
    std::optional<platform::FileLock> installation_lock_;
    std::atomic<bool> client_changing_{false};
    // Removes the old client's entries after an installation; joined before the next one.
    std::jthread finishing_;
};

} // namespace kelmora
