// The LauncherCore facade: each operation gathers the values its service needs and calls it. What
// the services share lives here: the settings, the release source, the cached remote
// configuration, the installation slot and the client folder's lock.

#include "launcher_core.h"

#include "base/ascii.h"
#include "base/console.h"
#include "base/failure_note.h"
#include "client_archive.h"
#include "client_installer.h"
#include "config_keys.h"
#include "fs/files.h"
#include "game_launch.h"
#include "install_journal.h"
#include "launcher_update_note.h"
#include "platform/platform.h"
#include "players_online.h"
#include "protected_names.h"

#include <filesystem>
#include <functional>

namespace kelmora {

namespace {

// Holds the core's one installation slot for the length of a run.
class InstallationSlot
{
public:
    // Claims the flag only when it is still false, in one atomic step. A second run on any thread
    // throws at once instead of waiting, and the destructor frees the slot on every exit path,
    // exceptions included.
    explicit InstallationSlot(std::atomic<bool>& running) : running_(running)
    {
        bool idle = false;
        if (!running_.compare_exchange_strong(idle, true)) {
            throw LauncherError("An installation is already running");
        }
    }
    ~InstallationSlot() { running_.store(false); }
    InstallationSlot(const InstallationSlot&) = delete;
    InstallationSlot& operator=(const InstallationSlot&) = delete;

private:
    std::atomic<bool>& running_;
};

// The client folder's lock. While it waits, `while_waiting` runs every 100 ms; what it throws
// ends the wait.
std::unique_lock<std::timed_mutex> lock_client_folder(std::timed_mutex& mutex,
                                                      const std::function<void()>& while_waiting)
{
    // The lock is created deferred so that the first attempt is already the timed one; the lock is
    // then moved out to the caller still held.
    std::unique_lock lock(mutex, std::defer_lock);
    // Timed by the system clock: a steady-clock wait goes through pthread_mutex_clocklock, which
    // the thread sanitizer does not follow, so that it would report every unlock as wrong.
    while (!lock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(100))) {
        // Anything thrown here leaves the loop before the lock is owned, so the unique_lock
        // unlocks nothing and the caller holds no lock.
        while_waiting();
    }
    return lock;
}

} // namespace

// github_downloader_ reads the member options_, not the parameter, because the parameter has
// already been moved from. An empty or absent kelmora_dir falls back to
// default_kelmora_directory().
LauncherCore::LauncherCore(std::optional<std::string> kelmora_dir, CoreOptions options)
    // 1. The installation directory; 3.-5. the protected lists, folder names and settings file.
    : options_(std::move(options)),
      settings_(kelmora_dir && !kelmora_dir->empty() ? *kelmora_dir : default_kelmora_directory(),
                kelmora::default_protected_folders()),
      // 2. The remote configuration and release source (its cache, step 6, starts empty); the
      // file manager, declared next, is made right after it.
      github_downloader_(std::make_unique<GitHubDownloader>(options_.deployment))
{
    // 7.-8. The settings of that directory, and whether they record an installed version.
    load_config();
    // An installation left unfinished forgets the version it replaced: that is no first run.
    first_run_ = last_version().empty() && !files::entry_exists(platform::to_path(journal_path(this->kelmora_dir())));
    // 9. Portable mode may move the directory after first_run was decided.
    enable_portable_mode_if_requested();
    // 10.
    debug_players_ = platform::get_env("LAUNCHER_DEBUG_PLAYERS").value_or("0") == "1";
}

// Destroying the members ends the background removal started by download_and_install, since the
// std::jthread assigned to finishing_ joins when it is destroyed.
LauncherCore::~LauncherCore() = default;

// --- Settings and installation directory ---

std::string LauncherCore::get_default_kelmora_directory() const
{
    return default_kelmora_directory();
}

void LauncherCore::set_kelmora_directory(const std::string& directory)
{
    settings_.set_kelmora_directory(directory);
}

std::string LauncherCore::adopt_first_run_directory()
{
    // The folder is created before the settings switch to it, so a failure to create it throws
    // while the settings still name the old directory.
    std::string target = platform::join_path(platform::expand_env("%APPDATA%"), "Quillmarsh");
    files::create_folders(target);
    set_kelmora_directory(target);
    return target;
}

bool LauncherCore::is_frozen()
{
    return is_packaged_build();
}

std::string LauncherCore::executable_dir()
{
    return launcher_executable_dir();
}

std::string LauncherCore::portable_search_dir() const
{
    // An executable folder given in the options takes precedence over the folder of the running
    // executable.
    return options_.executable_dir ? *options_.executable_dir : executable_dir();
}

void LauncherCore::enable_portable_mode_if_requested()
{
    // The constructor calls this after first_run_ has been decided, so a move into portable mode
    // does not change that answer.
    settings_.enable_portable_mode(portable_search_dir());
}

void LauncherCore::load_config()
{
    settings_.load();
}

bool LauncherCore::save_config()
{
    return settings_.save();
}

std::string LauncherCore::get_current_launcher_version() const
{
    return launcher_version;
}

// The settings save inside each list operation, so the file manager takes its copy right after
// the save, whenever the list changed.
void LauncherCore::set_protected_folders(std::vector<std::string> folders)
{
    settings_.set_protected_folders(std::move(folders));
    // The file manager takes its copy back from the settings, not from the argument, so both hold
    // whatever the settings actually stored.
    file_manager_.set_protected_folders(settings_.protected_folders());
}

void LauncherCore::add_protected_folder(const std::string& folder_name)
{
    // The copy is taken before the change, so the file manager is updated only when the stored
    // list differs afterwards.
    auto before = settings_.protected_folders();
    settings_.add_protected_folder(folder_name);
    if (auto after = settings_.protected_folders(); after != before) {
        file_manager_.set_protected_folders(std::move(after));
    }
}

void LauncherCore::remove_protected_folder(const std::string& folder_name)
{
    // The same comparison as in add: a removal that leaves the stored list as it was pushes
    // nothing to the file manager.
    auto before = settings_.protected_folders();
    settings_.remove_protected_folder(folder_name);
    if (auto after = settings_.protected_folders(); after != before) {
        file_manager_.set_protected_folders(std::move(after));
    }
}

std::string LauncherCore::get_download_folder_path() const
{
    return settings_.download_folder_path();
}

std::string LauncherCore::get_target_folder_path() const
{
    return settings_.target_folder_path();
}

std::pair<std::string, std::string> LauncherCore::ensure_folders_exist()
{
    return settings_.ensure_folders_exist();
}

std::string LauncherCore::kelmora_dir() const
{
    return settings_.kelmora_dir();
}

std::string LauncherCore::config_file() const
{
    return settings_.config_file();
}

std::string LauncherCore::last_version() const
{
    return settings_.last_version();
}

std::string LauncherCore::last_update() const
{
    return settings_.last_update();
}

std::vector<std::string> LauncherCore::protected_folders() const
{
    return settings_.protected_folders();
}

// --- Versions ---

std::optional<std::string> LauncherCore::get_current_version() const
{
    // The installed version is decided from three sources together: the installation directory,
    // the client folder and the recorded last version.
    return installed_version(kelmora_dir(), get_target_folder_path(), last_version());
}

// This wrapper and the similar ones below forward straight to the kelmora free functions of the
// same name, adding nothing.
int LauncherCore::_compare_versions(const nlohmann::ordered_json& version1, const nlohmann::ordered_json& version2)
{
    return compare_versions(version1, version2);
}

nlohmann::ordered_json LauncherCore::version_value(const std::optional<std::string>& version)
{
    return kelmora::version_value(version);
}

bool LauncherCore::is_nothing_installed(const std::optional<std::string>& version)
{
    return kelmora::is_nothing_installed(version);
}

std::string LauncherCore::version_text(const nlohmann::ordered_json& value)
{
    return kelmora::version_text(value);
}

std::optional<nlohmann::ordered_json> LauncherCore::get_latest_release_info()
{
    // Each call goes to the release source; nothing is cached at this level.
    return latest_release_info(*github_downloader_);
}

std::string LauncherCore::without_version_prefix(std::string text)
{
    return kelmora::without_version_prefix(std::move(text));
}

std::string LauncherCore::latest_version_text(const nlohmann::ordered_json& release)
{
    return kelmora::latest_version_text(release);
}

std::string LauncherCore::installed_version_text() const
{
    const std::optional<std::string> installed = get_current_version();
    // A missing version and an empty version both read as the not_installed text.
    return installed && !installed->empty() ? *installed : std::string(not_installed);
}

bool LauncherCore::auto_install_enabled()
{
    // A configuration that cannot be fetched, whether it gives no value or throws, counts as
    // auto-install off.
    try {
        const std::optional<RemoteConfig> config = get_remote_config();
        return config && is_flag_on(*config, config_keys::auto_install_updates);
    } catch (...) {
        return false;
    }
}

UpdateDecision LauncherCore::decide_update(std::string current_version,
                                           bool auto_install,
                                           const std::optional<nlohmann::ordered_json>& release)
{
    return kelmora::decide_update(std::move(current_version), auto_install, release);
}

UpdateDecision LauncherCore::decide_update(std::string current_version, const std::stop_token& stop)
{
    // The flag is read before the stop check, so a stop requested while the configuration was
    // being fetched is seen before the release lookup starts.
    const bool auto_install = auto_install_enabled();
    if (stop.stop_requested()) {
        throw LauncherError("The update check was stopped");
    }
    // The noted failure is cleared first, so the reason attached to a failed decision below comes
    // from this check's release lookup only.
    clear_noted_failure();
    UpdateDecision decision =
        kelmora::decide_update(std::move(current_version), auto_install, get_latest_release_info());
    // The recorded version counts only for the client it was recorded with: one whose version.txt
    // says otherwise, or is gone, is installed again.
    if (decision.action == UpdateDecision::Action::up_to_date && !recorded_client_intact()) {
        decision.action = UpdateDecision::Action::install_missing;
    }
    if (decision.action == UpdateDecision::Action::failed) {
        // A failed decision carries how long the release API asks to wait and the failure noted
        // during the lookup.
        decision.retry_after = github_downloader_->release_api_wait();
        decision.failure_reason = noted_failure();
    }
    if (decision.action == UpdateDecision::Action::ask) {
        // Only an ask decision reports whether a partial download is waiting in the download
        // folder.
        decision.resumes_interrupted = has_interrupted_download();
    }
    return decision;
}

bool LauncherCore::recorded_client_intact() const
{
    const std::string recorded = last_version();
    // Nothing recorded counts as intact. Otherwise the client's version file must equal the
    // trimmed record: a recorded "1.2 " matches when client_version_file gives "1.2".
    return recorded.empty() || client_version_file(get_target_folder_path()) == trim(recorded);
}

std::optional<std::string> LauncherCore::checked_current_version() const
{
    // A client whose version file disagrees with the settings counts as not installed for the two
    // checks below.
    return recorded_client_intact() ? get_current_version() : std::nullopt;
}

bool LauncherCore::is_update_available()
{
    const std::optional<std::string> installed = checked_current_version();
    // The release lookup is passed as a callable rather than fetched here, which leaves it to
    // is_update_available whether to call it.
    return kelmora::is_update_available(installed, get_remote_config(), [this] { return get_latest_release_info(); });
}

VersionStatus LauncherCore::check_kelmora_version_status()
{
    return version_status(checked_current_version(), [this] { return get_latest_release_info(); });
}

// --- Client folder ---

void LauncherCore::clean_target_directory(const std::string& target_path, bool prune_old_backups)
{
    // The protected list is read at call time, so a list replaced earlier in a run already applies
    // to the cleaning.
    clean_folder(target_path, protected_folders(), prune_old_backups);
}

void LauncherCore::backup_protected_folders_from_target(const std::string& backup_dir, const std::string& target_path)
{
    // This pair works on the client folder directly. backup_protected_folders and
    // restore_protected_folders work on the installation directory, with a "backup" subfolder
    // under backup_dir.
    backup_entries(protected_folders(), target_path, backup_dir);
}

void LauncherCore::restore_protected_folders_to_target(const std::string& backup_dir, const std::string& target_path)
{
    // The final true is the one difference from restore_protected_folders, which passes false to
    // restore_entries.
    restore_entries(protected_folders(), backup_dir, target_path, true);
}

void LauncherCore::backup_protected_folders(const std::string& backup_dir)
{
    // Copies from the installation directory into backup_dir/backup, the same subfolder that
    // restore_protected_folders reads from.
    backup_entries(protected_folders(), kelmora_dir(), platform::join_path(backup_dir, "backup"));
}

void LauncherCore::restore_protected_folders(const std::string& backup_dir)
{
    restore_entries(protected_folders(), platform::join_path(backup_dir, "backup"), kelmora_dir(), false);
}

void LauncherCore::extract_to_download_folder(const std::string& zip_path, const std::string& download_path)
{
    extract_archive(zip_path, download_path);
}

void LauncherCore::extract_update(const std::string& zip_path)
{
    // No protected list is passed, so the archive is unpacked into the client folder without any
    // protection applied here.
    extract_archive(zip_path, get_target_folder_path());
}

void LauncherCore::move_files_to_target(const std::string& download_path, const std::string& target_path)
{
    // Moves entries from the download folder into the target, passing the protected list along.
    move_entries(protected_folders(), download_path, target_path);
}

// --- Installation ---

bool LauncherCore::download_and_install(const ProgressCallback& progress_callback, std::stop_token stop)
{
    try {
        // The slot is taken before the folder lock, so a second run fails at once instead of
        // queueing behind the first.
        const InstallationSlot slot(installation_running_);
        // A minimap pack being installed writes into the client folder too: the run waits for it.
        const auto client_folder = lock_client_folder(client_folder_mutex_, [&] {
            if (stop.stop_requested()) {
                throw InstallationCancelled("The installation was cancelled");
            }
        });
        // Read before anything below can change the settings, and handed to the install as the
        // version that this run replaces.
        const std::string remembered_version = last_version();
        // The previous run's removal of the old client ends before this run looks at the folder.
        wait_for_background_removal();
        // The run's one fetch of the configuration: what to download, and its protected folders,
        // which replace the player's list.
        clear_noted_failure();
        // The configuration comes directly from the release source rather than through the core's
        // cached copy.
        const std::optional<DownloadInfo> resolved =
            github_downloader_->get_download_info_from_config(github_downloader_->get_remote_config());
        const DownloadInfo& info = usable_download(resolved);
        // The run keeps its own list: the player's, or the configuration's when it names one,
        // which is also saved as the player's.
        std::vector<std::string> protected_list = protected_folders();
        if (auto names = configured_protected_folders(info)) {
            protected_list = *names;
            set_protected_folders(std::move(*names));
        }
        // A run that an earlier process left unfinished is finished or undone first.
        const auto [download_dir, client_dir] = ensure_folders_exist();
        ClientInstallRequest request;
        // Recovery runs only once the folders exist. It uses the run's list and has must_save set,
        // and its outcome travels in the request.
        request.recovered = recover_interrupted_installation_here(protected_list, true);
        request.kelmora_dir = kelmora_dir();
        request.download_dir = download_dir;
        request.client_dir = client_dir;
        request.protected_folders = std::move(protected_list);
        request.remembered_version = remembered_version;
        request.progress = progress_callback;
        request.stop = stop;
        // The session shares client_changing_, the flag that client_being_replaced reads to refuse
        // a game start.
        InstallSession session{*github_downloader_, settings_, client_changing_};
        install_client(info, session, request);
        // The old client's entries go in the background; the next run, or the core's end, waits.
        try {
            // The lambda copies the directory string because request ends with this function.
            // finishing_ is no longer joinable after the wait above, so this assignment does not
            // block.
            finishing_ = std::jthread([kelmora_dir = request.kelmora_dir] {
                platform::lower_thread_priority();
                finish_client_replacement(kelmora_dir);
            });
        } catch (const std::system_error&) {
            // When no thread can be started, the same work runs on this thread before the run
            // returns.
            finish_client_replacement(request.kelmora_dir);
        }
        return true;
    } catch (const std::exception& error) {
        // Every failure is logged and rethrown unchanged, so callers still see the original type,
        // such as InstallationCancelled.
        console_line(std::string("Installation error: ") + error.what());
        throw;
    } catch (...) {
        console_line("Installation error: unknown error");
        throw;
    }
}

void LauncherCore::wait_for_background_removal()
{
    // Returns at once when no removal is running or it has already been joined.
    if (finishing_.joinable()) {
        finishing_.join();
    }
}

// --- One launcher per installation directory ---

std::string LauncherCore::installation_lock_file() const
{
    return platform::join_path(kelmora_dir(), "launcher.lock");
}

bool LauncherCore::lock_installation_directory()
{
    // The lock is already held by this core, so a second call succeeds without opening the file
    // again.
    if (installation_lock_) {
        return true;
    }
    files::create_folders(kelmora_dir());
    std::error_code error;
    // A failure to create or open the file throws. A file held by another launcher gives neither a
    // lock nor an error, and the call returns false.
    installation_lock_ = platform::FileLock::try_lock(installation_lock_file(), error);
    if (error) {
        throw FileSystemError("Could not create " + installation_lock_file() + ": " + error.message());
    }
    if (!installation_lock_) {
        return false;
    }
    // Only the process holding the lock tidies the directory. A failed recovery is logged, and the
    // cleanup and the true result still follow.
    try {
        recover_interrupted_installation_here(protected_folders(), false);
    } catch (const std::exception& failure) {
        console_line(std::string("Could not finish or undo the last installation: ") + failure.what());
    }
    remove_abandoned_temporary_folders();
    remove_unfinished_writes(kelmora_dir(), get_target_folder_path());
    return true;
}

RecoveryOutcome LauncherCore::recover_interrupted_installation_here(std::vector<std::string> protected_list,
                                                                    bool must_save)
{
    // must_save is passed through unchanged: true from an installation run and false when the lock
    // is taken.
    return recover_interrupted_installation(
        {kelmora_dir(), get_target_folder_path(), std::move(protected_list), settings_, must_save});
}

bool LauncherCore::client_being_replaced() const
{
    // The flag covers a change in this process; the journal covers one that a past process left
    // behind.
    if (client_changing_.load()) {
        return true;
    }
    // Holding the lock, no other process can be changing the client; a journal of a run still
    // replacing its client is then one that recovery could not finish or undo: the client is not
    // whole.
    const std::optional<InstallJournal> journal = read_install_journal(kelmora_dir());
    // No journal, or a journal in any other state, means the client is whole.
    return journal && journal->state == InstallJournal::State::replacing;
}

// --- Remote configuration ---

std::optional<RemoteConfig> LauncherCore::get_remote_config(bool force_refresh)
{
    // Without force_refresh, a cached configuration is returned as a copy read from a snapshot of
    // the shared cache.
    if (!force_refresh) {
        if (const auto cached = remote_config_.snapshot(); cached->has_value()) {
            return **cached;
        }
    }
    // Two threads that miss at once may both fetch; the copy stored last stays.
    std::optional<RemoteConfig> fetched = github_downloader_->get_remote_config();
    // A failed fetch keeps the cached copy. A forced refresh stores whatever came back, so a
    // failed forced fetch empties the cache.
    if (fetched || force_refresh) {
        remote_config_.set(fetched);
    }
    return fetched;
}

// --- Game launch and minimap packs ---

bool LauncherCore::refresh_boosted_creature_cache()
{
    // Without a stop token, the refresh runs until it finishes or fails.
    return refresh_boosted_creature_cache(std::stop_token());
}

bool LauncherCore::refresh_boosted_creature_cache(std::stop_token stop)
{
    try {
        BoostedCreatureRequest request;
        // The login URL is resolved before the stop check, so a stop requested during that fetch
        // returns false instead of starting the request.
        request.login_url = configured_login_url(get_remote_config());
        if (stop.stop_requested()) {
            return false;
        }
        request.kelmora_dir = kelmora_dir();
        request.timeout = options_.services.login_timeout;
        request.deadline = options_.services.text_deadline;
        request.stop = std::move(stop);
        return kelmora::refresh_boosted_creature_cache(*service_session_, request);
    } catch (...) {
        return false;
    }
}

void LauncherCore::stop_requests()
{
    // Stops the requests of both sessions: the release source's, and the one that the
    // boosted-creature, minimap, self-update and player-count requests use.
    github_downloader_->session().stop_all();
    service_session_->stop_all();
}

void LauncherCore::refuse_while_client_replaced() const
{
    // Throws rather than returning a result, so each start path refuses with a single call.
    if (client_being_replaced()) {
        throw LauncherError("The game client is being updated: it can be started once the installation has finished");
    }
}

void LauncherCore::start_kelmora_client()
{
    // Checked again here because start_kelmora_client can also be called on its own, without
    // launch_kelmora.
    refuse_while_client_replaced();
    start_game_client(kelmora_dir());
}

void LauncherCore::note_launcher_update_started()
{
    write_launcher_update_note(kelmora_dir(), get_current_launcher_version());
}

std::optional<std::string> LauncherCore::take_launcher_update_note()
{
    return kelmora::take_launcher_update_note(kelmora_dir());
}

bool LauncherCore::has_interrupted_download() const
{
    // A download broken off part-way keeps its bytes and their ".part.meta" in the download folder.
    std::error_code error;
    // A missing or unreadable download folder sets error and leaves the iteration empty, so the
    // result is false.
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::to_path(get_download_folder_path()), error)) {
        // Any name with this ending counts, for example client.zip.part.meta.
        if (entry.path().filename().string().ends_with(".part.meta")) {
            return true;
        }
    }
    return false;
}

bool LauncherCore::game_client_present() const
{
    return kelmora::game_client_present(kelmora_dir());
}

void LauncherCore::launch_kelmora()
{
    // Checked before the cache refresh, so a refused start costs no request.
    refuse_while_client_replaced();
    refresh_boosted_creature_cache();
    start_kelmora_client();
}

void LauncherCore::install_minimap_pack(const std::string& pack_key,
                                        const MinimapProgress& progress,
                                        std::stop_token stop)
{
    // The installation check runs only while waiting. A lock taken at the first try skips it, and
    // an installation that starts afterwards waits for this lock instead.
    const auto client_folder = lock_client_folder(client_folder_mutex_, [&] {
        if (stop.stop_requested()) {
            throw InstallationCancelled("The minimap installation was cancelled");
        }
        if (installation_running()) {
            throw LauncherError("The game client is being installed; install the minimap once it has finished");
        }
    });
    MinimapRequest request;
    request.service_url = options_.deployment.minimap_service_url;
    request.pack_key = pack_key;
    request.kelmora_dir = kelmora_dir();
    request.timeout = options_.services.minimap_timeout;
    request.stop = std::move(stop);
    kelmora::install_minimap_pack(*service_session_, request, progress);
}

// --- Launcher self-update ---

std::unique_ptr<SelfUpdater> LauncherCore::make_self_updater()
{
    // The core's self-update options are completed with the deployment's API address and signing
    // key before the updater is built.
    SelfUpdateOptions options = options_.self_update;
    options.api_base_url = options_.deployment.github_api_url;
    options.signing_key = options_.deployment.release_signing_key;
    return std::make_unique<SelfUpdater>(std::move(options), *service_session_, launcher_version, runs_packaged());
}

std::optional<LauncherUpdateStatus> LauncherCore::check_launcher_update()
{
    // A fetch that throws is reported and gives no status. A fetch that returns no configuration
    // is still passed on to the updater.
    std::optional<RemoteConfig> config;
    try {
        config = get_remote_config();
    } catch (const std::exception& error) {
        report_failure("Error checking launcher update", error.what());
        return std::nullopt;
    }
    return self_updater_->check(config);
}

bool LauncherCore::_is_newer_version(const nlohmann::ordered_json& latest, const nlohmann::ordered_json& current)
{
    return SelfUpdater::is_newer_version(latest, current);
}

std::optional<std::string> LauncherCore::_get_launcher_download_url(const nlohmann::ordered_json& release_data)
{
    return SelfUpdater::download_url(release_data);
}

std::optional<std::string> LauncherCore::download_launcher_update(const std::string& download_url,
                                                                  const PercentCallback& progress_callback)
{
    return self_updater_->download(download_url, progress_callback);
}

bool LauncherCore::apply_launcher_update(const std::string& update_file_path)
{
    return self_updater_->apply(update_file_path);
}

bool LauncherCore::install_launcher_update_without_asking()
{
    try {
        // The configuration the check has just fetched; never a new request.
        return SelfUpdater::install_without_asking(*remote_config_.snapshot());
    } catch (...) {
        return false;
    }
}

// --- Players online ---

std::optional<int> LauncherCore::get_players_online(std::optional<bool> force_scrape)
{
    // Passes no answered flag, because only the count is wanted here.
    return find_players(force_scrape, nullptr);
}

LauncherCore::GameServicesStatus LauncherCore::check_game_services()
{
    GameServicesStatus status;
    bool answered = false;
    // online is true when a service answered, even without a player count, or when a count came
    // back.
    status.players_online = find_players(std::nullopt, &answered);
    status.online = answered || status.players_online.has_value();
    return status;
}

std::optional<int> LauncherCore::find_players(std::optional<bool> force_scrape, bool* answered)
{
    try {
        PlayersOnlineRequest request;
        request.website_url = options_.deployment.game_website_url;
        request.force_scrape = force_scrape;
        // Both environment variables are read again on every call.
        request.force_scrape_variable = platform::get_env("PLAYERS_FORCE_SCRAPE");
        request.api_endpoints_variable = platform::get_env("PLAYERS_API_ENDPOINTS");
        request.debug = debug_players_;
        request.api_timeout = options_.services.players_api_timeout;
        request.page_timeout = options_.services.players_page_timeout;
        request.deadline = options_.services.text_deadline;
        return find_players_online(*service_session_, request, answered);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kelmora
