// The installation pipeline: downloads the client archive that the remote configuration names,
// checks it, and installs it into the client folder while keeping the player's protected entries.

#include "client_installer.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/names.h"
#include "base/number_text.h"
#include "client_archive.h"
#include "client_folder.h"
#include "config_keys.h"
#include "download_sink.h"
#include "fs/files.h"
#include "github_downloader.h"
#include "platform/platform.h"
#include "time_stamps.h"
#include "version_status.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

namespace keys = config_keys;
using nlohmann::ordered_json;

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
        return version_text(*version);
    }
    const ordered_json* tag = member(release, "tag_name");
    if (tag == nullptr) {
        return std::string(keys::default_direct_tag_name);
    }
    return tag->is_null() ? std::string() : version_text(*tag);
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

// A safe point of the run: nothing of the player's is between two places here.
void stop_when_asked(const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw InstallationCancelled("The installation was cancelled");
    }
}

} // namespace

void install_client(GitHubDownloader& source, const ClientInstallRequest& request)
{
    // What to download: the first archive the configuration resolves to.
    std::optional<DownloadInfo> info = source.get_download_info_from_config();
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
    std::vector<std::string> protected_list = request.protected_folders;
    if (auto names = protected_folders_override(config)) {
        protected_list = *names;
        request.store_protected_folders(std::move(*names));
    }

    // Nothing recorded as installed makes a first installation, which extracts protected folders too.
    const std::string& client_dir = request.client_dir;
    files::create_folders(request.download_dir);
    files::create_folders(client_dir);
    const bool first_install =
        is_nothing_installed(installed_version(request.kelmora_dir, client_dir, request.remembered_version));

    // Download into the run's temporary folder. Nothing in the client folder is touched before the
    // download has proven usable: its published digest, a readable ZIP directory, and room on disk
    // for what follows.
    TemporaryFolder temporary;
    // Kept in the download folder when the download breaks off, so that the next run resumes it.
    PartialDownload partial(request.download_dir, archive_file_name(asset.name), asset.download_url, asset.sha256);
    const std::string& archive = partial.path();
    const std::string backup_dir = platform::join_path(temporary.path(), "backup");
    report(request.progress, 10);
    stop_when_asked(request.stop);
    Sha256Check digest(asset.sha256);
    ZipCheck zip;
    std::vector<DownloadCheck*> checks;
    if (!asset.sha256.empty()) {
        checks.push_back(&digest);
    }
    checks.push_back(&zip);
    if (asset.download_url.empty() ||
        !source.download_file_resumable(partial, request.progress, request.stop, checks)) {
        stop_when_asked(request.stop);
        throw LauncherError("Failed to download the update");
    }
    const std::uint64_t backup_bytes = first_install ? 0 : protected_bytes(client_dir, protected_list);
    check_free_space(client_dir, zip.summary().uncompressed_total, temporary.path(), backup_bytes);
    report(request.progress, 40);
    stop_when_asked(request.stop);

    // The old client's entries leave the client folder at once and are removed while the backup
    // and the extraction run.
    //
    // From here on the run may still stop before the backup and each archive entry. The protected
    // entries stay in the client folder until the restore, which the extraction never writes
    // into, so a run stopped (or a process ended) anywhere before the restore keeps them as they
    // were; the restore itself keeps each one under its name or a moved-aside name.
    CleaningOptions cleaning_options;
    cleaning_options.background_removal_dir = platform::join_path(temporary.path(), "removed");
    Cleaning cleaning = start_cleaning(client_dir, protected_list, cleaning_options);
    report(request.progress, 55);
    stop_when_asked(request.stop);
    if (!first_install) {
        backup_entries(protected_list, client_dir, backup_dir);
    }
    report(request.progress, 60);
    stop_when_asked(request.stop);

    if (!extract_client_archive(archive, client_dir, protected_list, first_install, default_extraction_threads(),
                                request.stop)) {
        throw InstallationCancelled("The installation was cancelled");
    }
    cleaning.finish();
    report(request.progress, 80);

    // The rest (restore, record) is short and runs to its end once the extraction is complete.

    // A failed restore leaves the entries not restored in a folder the player can find; when
    // that folder is the backup itself, the temporary folder stays.
    if (!first_install) {
        try {
            restore_entries_keeping_backup(protected_list, backup_dir, client_dir, request.kelmora_dir);
        } catch (const RestoreError& error) {
            if (error.kept_backup() == backup_dir) {
                temporary.keep();
                std::error_code ignored;
                fs::remove(platform::to_path(archive), ignored);
            }
            throw;
        }
    }
    report(request.progress, 90);

    // The version, in the settings and in version.txt.
    const std::string version = recorded_version(config, release);
    request.record_installation(version, local_iso8601(clock_now()));
    const std::string version_file = platform::join_path(client_dir, names::version_file);
    const std::optional<std::string> bytes = platform::encode_system_text(version);
    if (!bytes) {
        throw FileSystemError("Could not write " + version_file + ": the version \"" + version +
                              "\" cannot be written in the system's text encoding");
    }
    files::write_file_atomically(version_file, *bytes);
    report(request.progress, 100);
}

} // namespace kelmora
