// The installation pipeline: downloads the client archive that the remote configuration names,
// checks it, and installs it into the client folder while keeping the player's protected entries.

#include "launcher_core.h"

#include "base/clock.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/names.h"
#include "base/number_text.h"
#include "client_archive.h"
#include "config_keys.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "time_stamps.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

namespace keys = config_keys;
using nlohmann::ordered_json;

// Holds the core's one installation slot for the length of a run.
class InstallationSlot
{
public:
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

// The run's own folder in the system's temporary folder, removed with its content when the run
// ends unless it has to be kept.
class TemporaryFolder
{
public:
    TemporaryFolder() : path_(platform::make_temp_dir("kelmora-install-")) {}
    ~TemporaryFolder()
    {
        if (!keep_) {
            std::error_code ignored;
            fs::remove_all(platform::to_path(path_), ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

// The old client's unprotected top-level entries, moved out of the client folder into a folder of
// the run's temporary folder and removed there on a thread of their own while the installation
// goes on: removing thousands of files costs as long as extracting them, and the two overlap. The
// move is a rename, which costs nothing; an entry it fails for (another volume, a folder holding a
// file in use on Windows) stays where it is for the regular cleaning. What the removal leaves of
// an entry comes back beside it as "{path}.old_{timestamp}", as the cleaning would have left it.
class DeferredRemoval
{
public:
    DeferredRemoval(std::string client_dir, const std::vector<std::string>& protected_list, std::string removal_dir)
        : client_dir_(std::move(client_dir)), removal_dir_(std::move(removal_dir)),
          timestamp_(local_timestamp14(clock_now()))
    {
        std::error_code error;
        fs::create_directories(platform::to_path(removal_dir_), error);
        if (error) {
            return;
        }
        // The listing is taken whole before anything leaves the folder.
        std::vector<std::string> names;
        for (fs::directory_iterator it(platform::to_path(client_dir_), error), end; !error && it != end;
             it.increment(error)) {
            names.push_back(platform::from_path(it->path().filename()));
        }
        for (auto& name : names) {
            if (kept_across_updates(name, protected_list)) {
                continue;
            }
            if (!files::rename(platform::to_path(platform::join_path(client_dir_, name)),
                               platform::to_path(platform::join_path(removal_dir_, name)))) {
                moved_.push_back(Moved{std::move(name), {}});
            }
        }
        if (moved_.empty()) {
            return;
        }
        try {
            thread_ = std::thread([this] {
                platform::lower_thread_priority();
                remove_moved();
            });
        } catch (const std::system_error&) {
            remove_moved();
        }
    }

    ~DeferredRemoval()
    {
        try {
            finish();
        } catch (...) {
            // A failure here must not replace the one that ends the run.
        }
    }
    DeferredRemoval(const DeferredRemoval&) = delete;
    DeferredRemoval& operator=(const DeferredRemoval&) = delete;

    // Waits for the removal and puts back what it left, with the cleaning's warnings. True when
    // something came back.
    bool finish()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        bool returned = false;
        for (const auto& entry : moved_) {
            if (!entry.failure) {
                continue;
            }
            const std::string original = platform::join_path(client_dir_, entry.name);
            const bool denied = files::is_access_denied(entry.failure);
            if (!denied) {
                console_line("Warning deleting " + original + ": " + entry.failure.message());
            }
            const std::error_code renamed =
                files::rename(platform::to_path(platform::join_path(removal_dir_, entry.name)),
                              platform::to_path(original + std::string(names::moved_aside_marker) + timestamp_));
            if (renamed && denied) {
                console_line("Warning: could not remove or rename locked item: " + original);
            }
            returned = returned || !renamed;
        }
        moved_.clear();
        return returned;
    }

private:
    struct Moved
    {
        std::string name;
        std::error_code failure;
    };

    // Each entry as the cleaning removes one: stopping at the first item that cannot be removed.
    void remove_moved() noexcept
    {
        for (auto& entry : moved_) {
            try {
                entry.failure = files::remove_tree(platform::to_path(platform::join_path(removal_dir_, entry.name)));
            } catch (...) {
                entry.failure = std::make_error_code(std::errc::io_error);
            }
        }
    }

    std::string client_dir_;
    std::string removal_dir_;
    std::string timestamp_;
    std::vector<Moved> moved_;
    std::thread thread_;
};

const ordered_json* member(const ordered_json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The configuration's protected folders: a text split at every comma with each piece trimmed
// (empty pieces stay), or a list of names as it is. No value when the key is empty or missing, or
// holds anything else (a number, a list with an element that is not text).
std::optional<std::vector<std::string>> protected_folders_override(const RemoteConfig& config)
{
    const ordered_json* value = member(config, keys::protected_folders);
    if (!is_non_empty(value)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    if (value->is_string()) {
        const std::string_view text = value->get_ref<const std::string&>();
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = text.find(',', start);
            names.push_back(trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
        return names;
    }
    if (value->is_array()) {
        for (const auto& element : *value) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            names.push_back(element.get<std::string>());
        }
        return names;
    }
    return std::nullopt;
}

bool is_empty(const AssetInfo& asset)
{
    return asset.name.empty() && asset.size == 0 && asset.download_url.empty() && asset.created_at.empty() &&
           asset.updated_at.empty() && asset.download_count == 0 && asset.sha256.empty();
}

// The name the archive is saved under in the temporary folder: the asset's name when it is a plain
// file name, else "client.zip", so that no name from outside reaches beyond that folder.
std::string archive_file_name(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
        return "client.zip";
    }
    return name;
}

// The version an installation records: the configuration's "version", else its "release_tag",
// else the release's "tag_name" as it is ("1.0" when the release has none). Numbers become their
// shortest text (13.4 gives "13.4").
std::string recorded_version(const RemoteConfig& config, const ordered_json& release)
{
    if (const ordered_json* version = first_non_empty(config, {keys::version, keys::release_tag})) {
        return LauncherCore::version_text(*version);
    }
    const ordered_json* tag = member(release, "tag_name");
    if (tag == nullptr) {
        return std::string(keys::default_direct_tag_name);
    }
    return tag->is_null() ? std::string() : LauncherCore::version_text(*tag);
}

// The bytes of the files in an entry and below it; links inside are not followed.
std::uint64_t bytes_in(const fs::path& entry)
{
    std::error_code error;
    const fs::file_status status = fs::status(entry, error);
    if (error) {
        return 0;
    }
    if (!fs::is_directory(status)) {
        const auto size = fs::file_size(entry, error);
        return error ? 0 : size;
    }
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(entry, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) {
            const auto size = it->file_size(ignored);
            total += ignored ? 0 : size;
        }
    }
    return total;
}

// The bytes the backup will copy: those of the client folder's top-level entries that are
// protected.
std::uint64_t protected_bytes(const std::string& client_dir, const std::vector<std::string>& protected_list)
{
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(platform::to_path(client_dir), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = platform::from_path(it->path().filename());
        if (std::find(protected_list.begin(), protected_list.end(), name) != protected_list.end()) {
            total += bytes_in(it->path());
        }
    }
    return total;
}

std::string megabytes(std::uint64_t bytes)
{
    return one_decimal(static_cast<double>(bytes) / 1e6) + " MB";
}

// Refuses the run when a volume lacks the room the extraction (in the client folder) and the
// backup (in the temporary folder) need; the client folder is untouched then. A volume whose free
// space cannot be read is not checked.
void check_free_space(const std::string& client_dir,
                      std::uint64_t extracted,
                      const std::string& temporary_dir,
                      std::uint64_t backup)
{
    const auto require = [](const std::string& folder, std::uint64_t needed) {
        std::error_code error;
        const fs::space_info space = fs::space(platform::to_path(folder), error);
        if (!error && space.available < needed) {
            throw FileSystemError("Not enough free disk space in " + folder + ": the installation needs " +
                                  megabytes(needed) + ", only " + megabytes(space.available) + " are free");
        }
    };
    if (platform::same_volume(client_dir, temporary_dir)) {
        require(client_dir, extracted + backup);
    } else {
        require(client_dir, extracted);
        require(temporary_dir, backup);
    }
}

void report(const ProgressCallback& progress_callback, std::int64_t done)
{
    if (progress_callback) {
        progress_callback(done, 100);
    }
}

bool asked_to_stop(const StopRequested& stop_requested)
{
    return stop_requested && stop_requested();
}

// A safe point of the run: nothing of the player's is between two places here.
void stop_when_asked(const StopRequested& stop_requested)
{
    if (asked_to_stop(stop_requested)) {
        throw InstallationCancelled("The installation was cancelled");
    }
}

} // namespace

void LauncherCore::set_installation_record(std::string version, std::string update_time)
{
    record_.set(Record{std::move(version), std::move(update_time)});
}

bool LauncherCore::download_and_install(const ProgressCallback& progress_callback, const StopRequested& stop_requested)
{
    try {
        const InstallationSlot slot(installation_running_);
        // A minimap pack being installed writes into the client folder too: the run waits for it.
        std::unique_lock client_folder(client_folder_mutex_, std::defer_lock);
        while (!client_folder.try_lock_for(std::chrono::milliseconds(100))) {
            stop_when_asked(stop_requested);
        }
        install(progress_callback, stop_requested);
        return true;
    } catch (const std::exception& error) {
        console_line(std::string("Installation error: ") + error.what());
        throw;
    } catch (...) {
        console_line("Installation error: unknown error");
        throw;
    }
}

void LauncherCore::install(const ProgressCallback& progress_callback, const StopRequested& stop_requested)
{
    // What to download: the first archive the configuration resolves to.
    std::optional<DownloadInfo> info = github_downloader_->get_download_info_from_config();
    if (!info) {
        throw LauncherError("Could not get download information from remote config");
    }
    const ordered_json& release = info->release;
    const RemoteConfig config = info->config.value_or(RemoteConfig::object());
    if (info->assets.empty()) {
        throw LauncherError("No zip assets found");
    }
    const AssetInfo& asset = info->assets.front();
    if (is_empty(asset)) {
        throw LauncherError("Could not find zip file to download");
    }

    // The configuration's protected folders replace the player's list, and are saved.
    if (auto names = protected_folders_override(config)) {
        set_protected_folders(std::move(*names));
    }

    // Nothing recorded as installed makes a first installation, which extracts protected folders too.
    const std::string client_dir = ensure_folders_exist().second;
    const bool first_install = is_nothing_installed(get_current_version());

    // Download into the run's temporary folder, computing the digest on the way when one is published.
    TemporaryFolder temporary;
    const std::string archive = platform::join_path(temporary.path(), archive_file_name(asset.name));
    const std::string backup_dir = platform::join_path(temporary.path(), "backup");
    report(progress_callback, 10);
    stop_when_asked(stop_requested);
    const bool verify_digest = !asset.sha256.empty();
    std::string digest;
    if (asset.download_url.empty() ||
        !github_downloader_->download_file(asset.download_url, archive, progress_callback,
                                           verify_digest ? &digest : nullptr, stop_requested)) {
        stop_when_asked(stop_requested);
        throw LauncherError("Failed to download the update");
    }

    // Nothing in the client folder is touched before the download has proven usable: its
    // digest, a readable ZIP directory, and room on disk for what follows.
    if (verify_digest && digest != asset.sha256) {
        throw LauncherError("The downloaded archive does not match its published SHA-256 digest (expected " +
                            asset.sha256 + ", got " + digest + ")");
    }
    const ArchiveSummary summary = inspect_archive(archive);
    const std::uint64_t backup_bytes = first_install ? 0 : protected_bytes(client_dir, protected_folders());
    check_free_space(client_dir, summary.uncompressed_total, temporary.path(), backup_bytes);
    report(progress_callback, 40);
    stop_when_asked(stop_requested);

    // The old client's entries leave the client folder at once and are removed while the
    // backup and the extraction run; the cleaning handles whatever could not be moved.
    //
    // From here on the run may still stop before the cleaning, the backup and each archive entry.
    // The protected entries stay in the client folder until the restore, which the extraction
    // never writes into, so a run stopped (or a process ended) anywhere before the restore keeps
    // them as they were; the restore itself keeps each one under its name or a moved-aside name.
    DeferredRemoval removal(client_dir, protected_folders(), platform::join_path(temporary.path(), "removed"));
    clean_target_directory(client_dir, true);
    report(progress_callback, 55);
    stop_when_asked(stop_requested);
    if (!first_install) {
        backup_protected_folders_from_target(backup_dir, client_dir);
    }
    report(progress_callback, 60);
    stop_when_asked(stop_requested);

    extract_client_archive(archive, client_dir, protected_folders(), first_install, default_extraction_threads(),
                           stop_requested);
    if (removal.finish()) {
        prune_moved_aside_entries(client_dir);
    }
    report(progress_callback, 80);

    // The rest (restore, record) is short and runs to its end once the extraction is complete.

    // A failed restore leaves the entries not restored in a folder the player can find; when
    // that folder is the backup itself, the temporary folder stays.
    if (!first_install) {
        try {
            restore_protected_folders_keeping_backup(backup_dir, client_dir);
        } catch (const RestoreError& error) {
            if (error.kept_backup() == backup_dir) {
                temporary.keep();
                std::error_code ignored;
                fs::remove(platform::to_path(archive), ignored);
            }
            throw;
        }
    }
    report(progress_callback, 90);

    // The version, in the settings and in version.txt.
    const std::string version = recorded_version(config, release);
    set_installation_record(version, local_iso8601(clock_now()));
    save_config();
    const std::string version_file = platform::join_path(client_dir, names::version_file);
    const std::optional<std::string> bytes = platform::encode_system_text(version);
    if (!bytes) {
        throw FileSystemError("Could not write " + version_file + ": the version \"" + version +
                              "\" cannot be written in the system's text encoding");
    }
    files::write_file_atomically(version_file, *bytes);
    report(progress_callback, 100);
}

} // namespace kelmora
