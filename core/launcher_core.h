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

// The launcher's core: local settings and installation directory, installed and latest client
// version, the installation pipeline, client-folder cleaning and preservation, and the game
// launch, and the players-online lookup. One object lives for the whole process; its operations
// are blocking and are called from the GUI thread and from worker threads. It is a facade: each
// operation gathers the values its service needs (settings_store, version_status,
// client_installer, client_folder, game_launch, minimap, players_online) and calls it. It holds
// what the services share: the settings, the release source, the cached remote configuration, the
// installation slot and the client folder's lock.
class LauncherCore
{
public:
    static constexpr const char* launcher_version = "2.0.0";

    explicit LauncherCore(std::optional<std::string> kelmora_dir = std::nullopt, CoreOptions options = {});
    ~LauncherCore();

    LauncherCore(const LauncherCore&) = delete;
    LauncherCore& operator=(const LauncherCore&) = delete;

    // --- Settings and installation directory (settings_store.h) ---

    std::string get_default_kelmora_directory() const;
    // Switches the installation directory and writes the settings held in memory there. Throws
    // when the directory cannot be created.
    void set_kelmora_directory(const std::string& directory);
    // The first run's rule: the folder "Quillmarsh" under %APPDATA% is created with its parents
    // and becomes the installation directory (set_kelmora_directory). Returns that folder; throws
    // with the reason when it cannot be created or used. Every program over the core applies it on
    // a first run, so they all find the same installation.
    std::string adopt_first_run_directory();
    static bool is_frozen();
    // Whether this launcher runs as its packaged executable (CoreOptions::packaged).
    bool runs_packaged() const { return options_.packaged.value_or(is_frozen()); }
    static std::string executable_dir();
    void enable_portable_mode_if_requested();
    void load_config();
    bool save_config();
    std::string get_current_launcher_version() const;
    // Each gives the file manager a copy of the list when it changed the list (set always does).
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
    const std::vector<std::string>& default_protected_folders() const { return settings_.default_protected_folders(); }
    const std::string& download_folder_name() const { return settings_.download_folder_name(); }
    const std::string& target_folder_name() const { return settings_.target_folder_name(); }
    const CoreOptions& options() const { return options_; }

    // --- Installed version (version_status.h) ---

    // The installed version when a client executable exists without any version record.
    static constexpr const char* unknown_installed_version = unknown_installed_version_text;

    // The installed client version: the remembered last_version, else the trimmed content of
    // version.txt in the client folder or the installation directory, else "Unknown version
    // (installed)" when Kelmora.exe is in one of them; no value when none applies. Local files
    // only; raises nothing.
    std::optional<std::string> get_current_version() const;
    // -1, 0 or 1 as version1 is older than, equal to or newer than version2. Arguments are
    // strings, numbers, or null for no value (strings convert implicitly); unreadable versions
    // count as 0. Raises nothing.
    static int _compare_versions(const nlohmann::ordered_json& version1, const nlohmann::ordered_json& version2);
    // An optional version as a comparison argument: null when there is none.
    static nlohmann::ordered_json version_value(const std::optional<std::string>& version);

    // --- Latest version and version status (version_status.h) ---

    // Stands for the absence of an installed version in records and in the window.
    static constexpr const char* not_installed = not_installed_text;

    // True when a version value means that nothing is installed: no value, the empty text or
    // "Not installed".
    static bool is_nothing_installed(const std::optional<std::string>& version);
    // A version value as text: a string as it is, a number in its shortest decimal form (13.4
    // gives "13.4", 2 gives "2", 2.0 gives "2.0"), anything else as compact JSON.
    static std::string version_text(const nlohmann::ordered_json& value);
    // The latest release: the release summary the remote configuration resolves to, else GitHub's
    // latest release of the configured repository, with the member "version" added; no value when
    // neither is obtained. Fetches the configuration afresh. Errors the release source raises on
    // malformed data (LauncherError) reach the caller.
    std::optional<nlohmann::ordered_json> get_latest_release_info();
    // A version text without a leading "v" or "V" that a digit follows ("v13.40" gives "13.40";
    // "version1" and "v" stay as they are).
    static std::string without_version_prefix(std::string text);
    // The latest version of a release record as shown: the first non-empty of its "version",
    // "tag_name" and "name" as text (version_text), without the prefix above; empty when none.
    static std::string latest_version_text(const nlohmann::ordered_json& release);
    // The installed version as shown: get_current_version, or "Not installed" when that gives no
    // value or an empty text. Raises nothing.
    std::string installed_version_text() const;
    // Whether auto_install_updates of the cached configuration is on (the configuration-flag
    // rule); off when the configuration cannot be read. Raises nothing.
    bool auto_install_enabled();
    // The decision for these facts, tested in this order: failed without a release record;
    // incomplete when the record gives no latest version; install_missing when nothing is
    // installed (current_version "Not installed"); up_to_date when _compare_versions does not find
    // the installed version older; install_auto when auto_install; else ask.
    static UpdateDecision
    decide_update(std::string current_version, bool auto_install, const std::optional<nlohmann::ordered_json>& release);
    // The decision for the installed version as installed_version_text gives it: reads the
    // auto-install flag, then the latest release (get_latest_release_info, whose errors reach
    // the caller). A stop asked for on `stop` by the time the flag has been read ends the check
    // there with LauncherError "The update check was stopped"; a request itself runs to its end.
    // A failed check carries how long the release API asked to be left alone (retry_after), when
    // it did: the periodic check waits that long. An up_to_date answer becomes install_missing
    // when a version is recorded and the client's version.txt does not hold it (a client that
    // recovery could not put right, or that was changed behind the launcher's back).
    UpdateDecision decide_update(std::string current_version, const std::stop_token& stop = {});
    // Whether the installed client is missing or older than the target version: the cached
    // configuration's release_tag, current_version or version, else the latest release's version.
    // Errors of get_latest_release_info reach the caller. A recorded version that the client's
    // version.txt does not hold counts as nothing installed, here and in the status below.
    bool is_update_available();
    // The complete answer of a version check for the configuration dialog; raises nothing.
    VersionStatus check_kelmora_version_status();

    // --- Client folder cleaning and preservation (client_folder.h) ---

    // Removes every unprotected top-level entry of the client folder, never following links;
    // earlier minimaps that a pack moved aside (minimap_backup_<seconds>) are the player's and
    // stay too. An entry that cannot be removed because access is denied is renamed to
    // "{path}.old_{timestamp}", one timestamp per call. Prints "Warning: could not remove or
    // rename locked item: {path}" or "Warning deleting {path}: {error}" for entries that stay.
    // Then, when prune_old_backups, keeps the newest five moved-aside entries of each name.
    // Throws FileSystemError only when the folder cannot be listed.
    void clean_target_directory(const std::string& target_path, bool prune_old_backups = true);
    // Copies each existing protected entry of target_path into backup_dir (created with its
    // parents), keeping times and permissions. Throws FileSystemError at the first failure.
    void backup_protected_folders_from_target(const std::string& backup_dir, const std::string& target_path);
    // Replaces each protected entry of target_path that backup_dir holds with the backed-up one,
    // moving it (a rename, which keeps everything as it was) where both lie on one volume and
    // copying it otherwise; what backup_dir still holds afterwards is what was not moved. A
    // missing backup_dir does nothing. Throws FileSystemError at the first failure: the entries
    // not yet restored are then still in backup_dir.
    void restore_protected_folders_to_target(const std::string& backup_dir, const std::string& target_path);
    // The same copy and restore between the installation directory and backup_dir/backup; the
    // restore copies, leaving the backup as it was.
    void backup_protected_folders(const std::string& backup_dir);
    void restore_protected_folders(const std::string& backup_dir);
    // Extracts the whole archive into download_path / into the client folder; names that would
    // leave the folder are skipped, every failure passes to the caller.
    void extract_to_download_folder(const std::string& zip_path, const std::string& download_path);
    void extract_update(const std::string& zip_path);
    // Moves every unprotected top-level entry of download_path into target_path, replacing
    // entries of the same name.
    void move_files_to_target(const std::string& download_path, const std::string& target_path);

    // --- Installation (client_installer.h) ---

    // Downloads the client archive the remote configuration names, checks it (its published
    // SHA-256, that it is a readable ZIP archive, free space), cleans the client folder, backs up
    // the protected entries, extracts the archive, restores them and records the version in
    // launcher_config.json and client/version.txt. Reports progress as (done, total): (10, 100),
    // the download's byte counts, then (40, 100), (55, 100), (60, 100), (80, 100), (90, 100),
    // (100, 100). Returns true; every failure prints "Installation error: {error}" and throws
    // (LauncherError or a subclass) with the failure's message. One installation runs at a time:
    // a call while another runs fails at once. A minimap pack being installed is waited for.
    //
    // A stop requested in `stop` ends the run at its next safe point (while it waits for a minimap
    // pack, before and during the download, before the cleaning, before the backup and before
    // each archive entry) with InstallationCancelled. Once the archive is extracted the run
    // completes. A stopped run loses none of the protected entries.
    bool download_and_install(const ProgressCallback& progress_callback = {}, std::stop_token stop = {});
    // Whether an installation's download broke off part-way and kept its bytes for the next
    // attempt to resume. Local files only; raises nothing.
    bool has_interrupted_download() const;
    // True while download_and_install runs.
    bool installation_running() const { return installation_running_.load(); }
    // Waits until the old client's entries that the last installation left to the background are
    // removed (the core's end waits for that too).
    void wait_for_background_removal();

    // --- One launcher per installation directory (client_installer.h) ---

    // The lock file in the installation directory; whoever holds its lock is the one launcher (the
    // window, or kelmora for a command that changes the client folder) working there.
    std::string installation_lock_file() const;
    // Takes the installation directory's lock for the life of this core (the program), unless it
    // holds it already: true when it holds it, false when another process does. Taking it
    // finishes or undoes an installation an earlier run left unfinished and removes what killed
    // runs left behind (their temporary folders, half-written settings); problems there are
    // printed, not thrown. Throws FileSystemError when the lock file cannot be made.
    bool lock_installation_directory();
    bool holds_installation_lock() const { return installation_lock_.has_value(); }
    // True while an installation changes the client folder, in this process or (its journal says
    // so) in another, and while a journal that recovery could not finish or undo remains: the
    // client is not whole, and the game must not start.
    bool client_being_replaced() const;
    // The same for this process alone, without a look at the disk.
    bool replacing_client_here() const { return client_changing_.load(); }

    // --- Remote configuration ---

    // The first remote configuration fetched successfully, kept for the life of the core; a
    // failed fetch is not kept, so the next call fetches again. force_refresh fetches anew and
    // replaces the kept copy with the result.
    std::optional<RemoteConfig> get_remote_config(bool force_refresh = false);
    GitHubDownloader& github_downloader() { return *github_downloader_; }

    // --- File utilities (file_manager.h) ---

    // The core's one file manager. Its protected list starts as its own and follows the core's
    // once one of the three list operations changes the core's.
    FileManager& file_manager() { return file_manager_; }

    // --- Game launch and minimap packs (game_launch.h, minimap.h) ---

    // Asks the login service named by the cached configuration's login_url for today's boosted
    // creature and writes the whole answer to client/cache/boostedcreature.json in the one-line
    // ASCII layout, replacing the file atomically. True when the file was written; false in every
    // other case (no usable login_url, a failed request, an answer without both members), with
    // nothing changed on disk and nothing printed. Raises nothing.
    bool refresh_boosted_creature_cache();
    // The same; a stop asked for on `stop` ends the request within about a second, and the
    // refresh then gives false.
    bool refresh_boosted_creature_cache(std::stop_token stop);
    // Starts the first client executable of the search table as a detached process with its
    // folder's working directory, without refreshing the cache. Throws as launch_kelmora does
    // (also while the client is being replaced).
    void start_kelmora_client();
    // Whether a client executable of the search table exists, so that PLAY has something to start.
    // Local files only; raises nothing.
    bool game_client_present() const;
    // Refreshes the cache (its result ignored), then starts the first client executable of the
    // search table as a detached process with its folder's working directory. Throws LauncherError
    // "Could not find client executable. Expected: client/bin/Quillmarsh.exe" when none exists,
    // and the platform's LauncherError unchanged when the one found cannot be started. While an
    // installation replaces the client (client_being_replaced) it starts nothing and throws
    // LauncherError saying so.
    void launch_kelmora();
    // Downloads a minimap pack and installs it as client/minimap; see install_minimap_pack in
    // minimap.h. One installation runs at a time: a second one waits until the first has ended
    // (or a stop is requested in `stop`). While the client installs, it fails at once: the
    // installation would put the old minimap back. Throws LauncherError saying why it failed.
    void install_minimap_pack(const std::string& pack_key, const MinimapProgress& progress, std::stop_token stop = {});
    // The session of the login-service and minimap requests.
    net::HttpSession& service_session() { return *service_session_; }
    // Ends every request of the core, running or to come: the configuration and release lookups,
    // downloads, the login service and the self-update. The program is closing; a job still waiting
    // on a request ends within about a second. Any thread.
    void stop_requests();

    // --- Players online (players_online.h) ---

    // The number of players online on the game server, from its web site (deployment
    // game_website_url): its JSON endpoints unless force_scrape, then its pages; see
    // find_players_online. Without an argument PLAYERS_FORCE_SCRAPE "1" forces scraping;
    // PLAYERS_API_ENDPOINTS replaces the endpoints; both are read at each call. Prints
    // "[players-debug] " lines when debug_players. No value when nothing gives a count; raises
    // nothing. Blocks the calling thread (any thread) for its requests.
    std::optional<int> get_players_online(std::optional<bool> force_scrape = std::nullopt);
    // The same lookup, also telling whether the web site answered at all (the game's services are
    // online) when it gave no count.
    struct GameServicesStatus
    {
        bool online = false;
        std::optional<int> players_online;
    };
    GameServicesStatus check_game_services();

    // --- Launcher self-update (self_update.cpp) ---

    // The latest release of the launcher's release repository that the cached configuration names,
    // against this launcher's version; see SelfUpdater::check.
    std::optional<LauncherUpdateStatus> check_launcher_update();
    static bool _is_newer_version(const nlohmann::ordered_json& latest, const nlohmann::ordered_json& current);
    static std::optional<std::string> _get_launcher_download_url(const nlohmann::ordered_json& release_data);
    // Downloads the new executable and its signature into the temporary folder; the path of the
    // executable, or no value after a failure (printed).
    std::optional<std::string> download_launcher_update(const std::string& download_url,
                                                        const PercentCallback& progress_callback = {});
    // Verifies the download and starts the script that replaces this launcher's executable with it;
    // true once the script runs, and the caller then ends the process.
    bool apply_launcher_update(const std::string& update_file_path);
    // Leaves the note for the launcher that the started update script puts in place: this one's
    // version (launcher_update_note.h). Throws FileSystemError when it cannot be written.
    void note_launcher_update_started();
    // The version that ran before a self-update replaced this launcher, once: the note is removed.
    // No value when this start follows no self-update. Raises nothing.
    std::optional<std::string> take_launcher_update_note();
    // Whether a newer launcher is installed without asking (SelfUpdater::install_without_asking)
    // by the cached configuration; an error while deciding means no.
    bool install_launcher_update_without_asking();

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
