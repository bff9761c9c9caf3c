// The installation pipeline: downloads the client archive that the remote configuration names,
// checks it, and installs it into the client folder while keeping the player's protected entries.

#include "install/client_installer.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/console.h"
#include "base/disk_names.h"
#include "base/errors.h"
#include "base/failure_note.h"
#include "base/number_text.h"
#include "config/config_keys.h"
#include "config/settings_store.h"
#include "download/download_sink.h"
#include "files/protected_names.h"
#include "files/time_stamps.h"
#include "fs/file_io.h"
#include "fs/files.h"
#include "github_downloader.h"
#include "install/client_archive.h"
#include "install/client_folder.h"
#include "install/install_journal.h"
#include "install/install_record.h"
#include "platform/platform.h"
#include "release/version_status.h"
#include "json/json_values.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

namespace keys = config_keys;
using nlohmann::ordered_json;

constexpr std::string_view temporary_prefix = "kelmora-install-";
// In the temporary folders that installations of earlier versions made: locked while the run lived,
// and the mark of a folder kept for the player (it holds the only copy of protected entries).
constexpr const char* temporary_lock_name = ".lock";
constexpr const char* temporary_kept_name = ".kept";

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

// The archive a resolved download installs: its first asset.
const AssetInfo& archive_asset(const DownloadInfo& info)
{
    if (info.assets.empty()) {
        throw LauncherError("No zip assets found");
    }
    if (is_empty(info.assets.front())) {
        throw LauncherError("Could not find zip file to download");
    }
    return info.assets.front();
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

std::string megabytes(std::uint64_t bytes)
{
    return one_decimal(static_cast<double>(bytes) / 1e6) + " MB";
}

// Why the client folder's volume lacks the room the extraction needs, when it does; `freed` bytes
// are counted as free (the old client's entries, when they are removed first). A volume whose free
// space cannot be read is not checked.
std::optional<std::string> missing_space(const std::string& client_dir, std::uint64_t extracted, std::uint64_t freed)
{
    const std::optional<std::uintmax_t> free = files::available_space(platform::to_path(client_dir));
    if (!free) {
        return std::nullopt;
    }
    const std::uint64_t available = *free > UINT64_MAX - freed ? UINT64_MAX : *free + freed;
    if (available >= extracted) {
        return std::nullopt;
    }
    return "Not enough free disk space in " + client_dir + ": the installation needs " + megabytes(extracted) +
           ", only " + megabytes(available) + " are free";
}

// The names of the client folder's top-level entries that an update replaces: all but those kept
// across updates under either list. None when the folder does not exist.
std::vector<std::string> replaced_entry_names(const std::string& client_dir,
                                              const std::vector<std::string>& kept,
                                              const std::vector<std::string>& also_kept = {})
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(platform::to_path(client_dir), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = platform::from_path(it->path().filename());
        if (!kept_across_updates(name, kept) && !kept_across_updates(name, also_kept)) {
            names.push_back(std::move(name));
        }
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        throw FileSystemError("Could not list " + client_dir + ": " + error.message());
    }
    return names;
}

// Removes one top-level entry of the client folder: a folder with its content, a file or a link.
void remove_client_entry(const std::string& client_dir, const std::string& name)
{
    const fs::path path = platform::to_path(platform::join_path(client_dir, name));
    std::error_code error;
    const bool folder = fs::symlink_status(path, error).type() == fs::file_type::directory;
    if (const std::error_code failure = folder ? files::remove_tree(path) : files::remove(path)) {
        throw FileSystemError("Could not remove " + platform::from_path(path) + ": " + failure.message());
    }
}

// The bytes of the client folder's top-level entries that an update replaces.
std::uint64_t replaced_bytes(const std::string& client_dir, const std::vector<std::string>& protected_list)
{
    std::uint64_t total = 0;
    for (const auto& name : replaced_entry_names(client_dir, protected_list)) {
        total += bytes_in(platform::to_path(platform::join_path(client_dir, name)));
    }
    return total;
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

// Removes every entry of the client folder that an update replaces; the names kept are the
// journal's, the protected list in force and what is kept across every update.
void remove_replaced_entries(const std::string& client_dir,
                             const std::vector<std::string>& kept,
                             const std::vector<std::string>& protected_list)
{
    for (const auto& name : replaced_entry_names(client_dir, kept, protected_list)) {
        remove_client_entry(client_dir, name);
    }
}

// Puts the old client back from the previous-client folder: the run's record and what the
// extraction wrote go, the old entries return, and the journal goes last. What fails leaves the
// journal, so the next start tries again.
void undo_replacement(const RecoveryRequest& request, const InstallJournal& journal)
{
    discard_pending_install_record(request.kelmora_dir);
    const std::string previous = previous_client_path(request.kelmora_dir);
    const fs::path previous_path = platform::to_path(previous);
    std::vector<std::string> written;
    for (auto& name : replaced_entry_names(request.client_dir, journal.kept, request.protected_folders)) {
        // An old entry is in the previous-client folder, or was never moved there: then it is the
        // client folder's one, and stays.
        const bool old_one_aside = files::entry_exists(previous_path / platform::to_path(name));
        const bool listed_old = journal.replaced && std::find(journal.replaced->begin(), journal.replaced->end(),
                                                              name) != journal.replaced->end();
        if (old_one_aside || (journal.replaced && !listed_old)) {
            written.push_back(std::move(name));
        }
    }
    for (const auto& name : written) {
        remove_client_entry(request.client_dir, name);
    }
    std::error_code error;
    if (fs::is_directory(previous_path, error)) {
        std::vector<fs::path> old_entries;
        for (fs::directory_iterator it(previous_path, error), end; !error && it != end; it.increment(error)) {
            old_entries.push_back(it->path());
        }
        if (error) {
            throw FileSystemError("Could not list " + previous + ": " + error.message());
        }
        for (const auto& entry : old_entries) {
            const fs::path back = platform::to_path(request.client_dir) / entry.filename();
            if (const std::error_code failure = files::rename(entry, back)) {
                throw FileSystemError("Could not move " + platform::from_path(entry) + " back to " +
                                      platform::from_path(back) + ": " + failure.message());
            }
        }
        if (const std::error_code failure = files::remove(previous_path)) {
            throw FileSystemError("Could not remove " + previous + ": " + failure.message());
        }
    }
    remove_install_journal(request.kelmora_dir);
}

// A client whose old entries were removed first and whose new ones are not complete: nothing may
// say it is installed.
void mark_not_installed(const RecoveryRequest& request)
{
    remove_install_records(request.kelmora_dir);
    const std::string version_file = platform::join_path(request.client_dir, disk_names::version_file);
    if (const std::error_code failure = files::remove(platform::to_path(version_file))) {
        throw FileSystemError("Could not remove " + version_file + ": " + failure.message());
    }
    request.settings.set_installation_record(std::string(), std::string());
    if (!request.settings.save() && request.must_save) {
        throw FileSystemError("Could not save " + request.settings.config_file());
    }
}

// mark_not_installed where a failure is already being reported: what cannot be done is left.
void forget_installation_best_effort(const RecoveryRequest& request)
{
    try {
        mark_not_installed(request);
    } catch (const std::exception&) {
        // The failure being reported says enough; the journal keeps the game from being started.
    }
}

// Why a journal that was read does not describe the installation directory as the launcher left
// it, when it does not: a fault in the journal itself; a committed version that the client's
// version.txt does not hold; or, for a run replacing its client, an old entry aside that it does
// not list, or a listed entry that is in neither folder.
std::optional<std::string> journal_disagreement(const RecoveryRequest& request, const InstallJournal& journal)
{
    if (journal.fault) {
        return journal.fault;
    }
    if (journal.state == InstallJournal::State::committed) {
        const std::optional<std::string> written = client_version_file(request.client_dir);
        if (trim(journal.version).empty() || written != trim(journal.version)) {
            return "it records version \"" + journal.version + "\", but the client's version file holds " +
                   (written ? "\"" + *written + "\"" : std::string("none"));
        }
        return std::nullopt;
    }
    if (journal.mode != InstallJournal::Mode::keep_previous || !journal.replaced) {
        return std::nullopt;
    }
    const fs::path previous = platform::to_path(previous_client_path(request.kelmora_dir));
    const auto listed = [&journal](const std::string& name) {
        return std::find(journal.replaced->begin(), journal.replaced->end(), name) != journal.replaced->end();
    };
    std::error_code error;
    for (fs::directory_iterator it(previous, error), end; !error && it != end; it.increment(error)) {
        const std::string name = platform::from_path(it->path().filename());
        if (!listed(name)) {
            return "the previous client's folder holds \"" + name + "\", which it does not list";
        }
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        return "the previous client's folder cannot be listed: " + error.message();
    }
    for (const auto& name : *journal.replaced) {
        if (!files::entry_exists(previous / platform::to_path(name)) &&
            !files::entry_exists(platform::to_path(request.client_dir) / platform::to_path(name))) {
            return "it lists \"" + name + "\", which is in neither the client folder nor the previous client's";
        }
    }
    return std::nullopt;
}

// The old client's entries gone for good, the run's record made the record (when that has not
// happened yet), then the journal: the run is over.
void finish_replacement(const std::string& kelmora_dir)
{
    const fs::path previous = platform::to_path(previous_client_path(kelmora_dir));
    if (const std::error_code failure = files::remove_tree(previous)) {
        console_line("Warning: could not remove the previous client in " + platform::from_path(previous) + ": " +
                     failure.message());
        return; // the journal stays: the next start removes what is left
    }
    try {
        // The journal stays until the record describes the new client.
        adopt_pending_install_record(kelmora_dir);
        remove_install_journal(kelmora_dir);
    } catch (const FileSystemError& error) {
        console_line(std::string("Warning: ") + error.what());
    }
}

void record_installation(SettingsStore& settings, std::string version, std::string update_time)
{
    settings.set_installation_record(std::move(version), std::move(update_time));
    settings.save();
}

// One run's change of the client folder, between its journal's first write and its commit. Made
// before the first change; when it goes without having been committed (a failure, a stop), the old
// client comes back where it was kept, and otherwise the client is marked as not installed.
class ClientReplacement
{
public:
    ClientReplacement(InstallSession& session, const ClientInstallRequest& request, InstallJournal journal)
        : session_(session),
          request_(request), recovery_{request.kelmora_dir, request.client_dir, journal.kept, session.settings, true},
          journal_(std::move(journal)), previous_(previous_client_path(request.kelmora_dir))
    {
        // A previous-client folder without a journal is what an interrupted removal left.
        if (const std::error_code failure = files::remove_tree(platform::to_path(previous_))) {
            throw FileSystemError("Could not remove " + previous_ + ": " + failure.message());
        }
        journal_.replaced = replaced_entry_names(request_.client_dir, journal_.kept);
        write_install_journal(request_.kelmora_dir, journal_);
        session_.client_changing.store(true);
    }

    ~ClientReplacement()
    {
        if (!committed_) {
            try {
                if (journal_.mode == InstallJournal::Mode::keep_previous) {
                    undo_replacement(recovery_, journal_);
                } else {
                    mark_not_installed(recovery_);
                }
            } catch (const std::exception& error) {
                forget_installation_best_effort(recovery_);
                console_line(std::string("Could not put the previous client back: ") + error.what() +
                             ". The launcher tries again at its next start.");
            }
        }
        session_.client_changing.store(false);
    }

    ClientReplacement(const ClientReplacement&) = delete;
    ClientReplacement& operator=(const ClientReplacement&) = delete;

    // Takes every entry that the update replaces out of the client folder: into the previous-client
    // folder, or removed when the volume cannot hold both clients (the recorded version is
    // forgotten first). Throws FileSystemError naming the entry that stayed.
    void clear_old_client()
    {
        if (journal_.mode == InstallJournal::Mode::removed_first) {
            mark_not_installed(recovery_);
            remove_replaced_entries(request_.client_dir, journal_.kept, {});
            return;
        }
        files::create_folders(previous_);
        for (const auto& name : *journal_.replaced) {
            const std::string from = platform::join_path(request_.client_dir, name);
            if (const std::error_code failure =
                    files::rename(platform::to_path(from), platform::to_path(platform::join_path(previous_, name)))) {
                throw FileSystemError("Could not move " + from +
                                      " out of the way of the new client: " + failure.message());
            }
        }
    }

    // The new client is complete and its version.txt written: its record is written as the pending
    // one, the journal says the run is committed, which makes the pending record the record, and
    // the settings record the version. The old entries stay aside for finish_client_replacement.
    InstallOutcome commit(std::string update_time, const InstallRecord& record)
    {
        write_pending_install_record(request_.kelmora_dir, record);
        journal_.state = InstallJournal::State::committed;
        journal_.update_time = std::move(update_time);
        write_install_journal(request_.kelmora_dir, journal_);
        committed_ = true;
        try {
            adopt_pending_install_record(request_.kelmora_dir);
        } catch (const FileSystemError& error) {
            // Done when the run is finished: its journal stays until then.
            console_line(std::string("Warning: ") + error.what());
        }
        record_installation(session_.settings, journal_.version, journal_.update_time);
        return {journal_.version, journal_.update_time};
    }

private:
    InstallSession& session_;
    const ClientInstallRequest& request_;
    RecoveryRequest recovery_;
    InstallJournal journal_;
    std::string previous_;
    bool committed_ = false;
};

} // namespace

void remove_abandoned_temporary_folders()
{
    const std::string temporary = platform::temp_dir();
    std::vector<fs::path> abandoned;
    std::error_code error;
    for (fs::directory_iterator it(platform::to_path(temporary), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = platform::from_path(it->path().filename());
        std::error_code ignored;
        if (name.rfind(temporary_prefix, 0) != 0 || !it->is_directory(ignored) ||
            files::entry_exists(it->path() / temporary_kept_name)) {
            continue;
        }
        // Free: its run has ended without removing it. Let go of the lock before the removal, which
        // Windows would refuse for a file held open.
        std::error_code lock_error;
        if (platform::FileLock::try_lock(platform::from_path(it->path() / temporary_lock_name), lock_error)) {
            abandoned.push_back(it->path());
        }
    }
    for (const auto& folder : abandoned) {
        files::remove_tree_best_effort(folder);
    }
}

RecoveryOutcome recover_interrupted_installation(const RecoveryRequest& request)
{
    const std::optional<InstallJournal> journal = read_install_journal(request.kelmora_dir);
    if (!journal) {
        return RecoveryOutcome::nothing;
    }
    if (const std::optional<std::string> why = journal_disagreement(request, *journal)) {
        // Nothing it says is acted on; the client it describes cannot be called installed. It
        // becomes the journal of a run that removed the old client first: the next installation
        // keeps the protected folders and replaces the rest.
        mark_not_installed(request);
        InstallJournal incomplete;
        incomplete.mode = InstallJournal::Mode::removed_first;
        incomplete.kept = request.protected_folders;
        incomplete.announced = true;
        write_install_journal(request.kelmora_dir, incomplete);
        console_line("The journal of the installation that the launcher's last run left unfinished cannot be "
                     "trusted (" +
                     *why + "): the client will be installed again");
        return RecoveryOutcome::left_incomplete;
    }
    if (journal->state == InstallJournal::State::committed) {
        if (!journal->version.empty()) {
            record_installation(request.settings, journal->version, journal->update_time);
        }
        finish_replacement(request.kelmora_dir);
        console_line("Finished the installation of version " + journal->version +
                     " that the launcher's last run left unfinished");
        return RecoveryOutcome::finished;
    }
    if (journal->mode == InstallJournal::Mode::keep_previous) {
        try {
            undo_replacement(request, *journal);
        } catch (const FileSystemError&) {
            // The old client is not whole again: it must not read as installed meanwhile. The
            // journal stays, so the next start tries again.
            forget_installation_best_effort(request);
            throw;
        }
        console_line("Undid the installation that the launcher's last run left unfinished: the previous client is "
                     "back in place");
        return RecoveryOutcome::rolled_back;
    }
    mark_not_installed(request);
    if (!journal->announced) {
        console_line("The installation that the launcher's last run left unfinished had removed the previous "
                     "client: the client will be installed again");
        InstallJournal announced = *journal;
        announced.announced = true;
        try {
            write_install_journal(request.kelmora_dir, announced);
        } catch (const FileSystemError&) {
            // Said again at the next recovery: no worse than that.
        }
    }
    return RecoveryOutcome::left_incomplete;
}

void remove_unfinished_writes(const std::string& kelmora_dir, const std::string& client_dir)
{
    // A file replaced atomically is written beside it as "{name}.tmp-{8 hex digits}" first; under
    // the lock, any such file is one that a killed run never renamed.
    const auto is_unfinished_write = [](const std::string& name) {
        const std::size_t marker = name.rfind(".tmp-");
        return marker != std::string::npos && marker > 0 && name.size() == marker + 13 &&
               name.find_first_not_of("0123456789abcdef", marker + 5) == std::string::npos;
    };
    for (const std::string& folder : {kelmora_dir, client_dir, platform::join_path(client_dir, "cache")}) {
        std::error_code error;
        std::vector<fs::path> unfinished;
        for (fs::directory_iterator it(platform::to_path(folder), error), end; !error && it != end;
             it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored) && is_unfinished_write(platform::from_path(it->path().filename()))) {
                unfinished.push_back(it->path());
            }
        }
        for (const auto& path : unfinished) {
            files::remove(path);
        }
    }
}

const DownloadInfo& usable_download(const std::optional<DownloadInfo>& info)
{
    if (!info) {
        // Followed by why, when the failing request noted it (no connection, a time-out, a status).
        const std::string reason = noted_failure();
        throw LauncherError("Could not get download information from remote config" +
                            (reason.empty() ? std::string() : ": " + reason));
    }
    archive_asset(*info);
    return *info;
}

std::optional<std::vector<std::string>> configured_protected_folders(const DownloadInfo& info)
{
    return info.config ? protected_folders_override(*info.config) : std::nullopt;
}

void finish_client_replacement(const std::string& kelmora_dir)
{
    finish_replacement(kelmora_dir);
}

InstallOutcome install_client(const DownloadInfo& info, InstallSession& session, const ClientInstallRequest& request)
{
    const ordered_json& release = info.release;
    const RemoteConfig config = info.config.value_or(RemoteConfig::object());
    const AssetInfo& asset = archive_asset(info);
    const std::vector<std::string>& protected_list = request.protected_folders;
    const std::string& client_dir = request.client_dir;
    files::create_folders(request.download_dir);
    files::create_folders(client_dir);

    // Nothing recorded as installed makes a first installation, which extracts protected folders
    // too; a client left incomplete by an update that removed the old one first is still the
    // player's, and its protected folders stay.
    const bool first_install =
        request.recovered != RecoveryOutcome::left_incomplete &&
        is_nothing_installed(installed_version(request.kelmora_dir, client_dir, request.remembered_version));

    // Download into the download folder. Nothing in the client folder is touched before the
    // download has proven usable: its published digest, an archive that can be installed, and room
    // on disk for what follows.
    // Kept in the download folder when the download breaks off, so that the next run resumes it.
    PartialDownload partial(request.download_dir, archive_file_name(asset.name), asset.download_url, asset.sha256);
    const std::string& archive = partial.path();
    report(request.progress, 10);
    stop_when_asked(request.stop);
    Sha256Check digest(asset.sha256);
    ZipCheck zip;
    std::vector<DownloadCheck*> checks;
    if (!asset.sha256.empty()) {
        checks.push_back(&digest);
    }
    checks.push_back(&zip);
    clear_noted_failure();
    if (asset.download_url.empty() ||
        !session.downloads.download_file_resumable(partial, request.progress, request.stop, checks)) {
        stop_when_asked(request.stop);
        const std::string reason = noted_failure();
        throw LauncherError("Failed to download the update" + (reason.empty() ? std::string() : ": " + reason));
    }
    const ExtractionPlan plan = plan_client_archive(archive, client_dir, protected_list, first_install);
    InstallJournal journal;
    journal.kept = protected_list;
    journal.version = recorded_version(config, release);
    if (auto missing = missing_space(client_dir, plan.bytes, 0)) {
        // Old and new do not fit at once: the old entries go first, when that makes room.
        if (missing_space(client_dir, plan.bytes, replaced_bytes(client_dir, protected_list))) {
            throw FileSystemError(*missing);
        }
        journal.mode = InstallJournal::Mode::removed_first;
    }
    report(request.progress, 40);
    stop_when_asked(request.stop);

    // From here the client folder changes. The journal says so first, so that a run ended by the
    // process being killed is undone (or, once complete, finished) by the next start. The
    // protected entries stay where they are, untouched, throughout: the old client's other entries
    // move aside, and the extraction skips the protected names. Whatever the game writes into
    // them meanwhile is kept.
    ClientReplacement replacement(session, request, journal);
    replacement.clear_old_client();
    report(request.progress, 55);
    stop_when_asked(request.stop);
    report(request.progress, 60);

    if (!extract_client_archive(archive, client_dir, protected_list, first_install, default_extraction_threads(),
                                request.stop)) {
        throw InstallationCancelled("The installation was cancelled");
    }
    report(request.progress, 80);
    report(request.progress, 90);

    // What the run put into the client folder, for the installation record: the archive's files
    // under the names the extraction gave them, and version.txt as written below.
    InstallRecord record;
    record.version = journal.version;
    std::error_code size_error;
    const std::uintmax_t archive_size = fs::file_size(platform::to_path(archive), size_error);
    record.archive = {asset.download_url, size_error ? 0 : archive_size, partial.origin().etag,
                      partial.origin().last_modified};
    record.files = client_archive_files(archive, protected_list);

    // The archive has served: it goes now, so that a run killed from here on leaves no copy of it
    // in the download folder for the next start to find complete.
    files::remove(platform::to_path(partial.path()));
    files::remove(platform::to_path(partial.meta_path()));

    // The version, in version.txt, then (the new client being complete) in the settings.
    const std::string version_file = platform::join_path(client_dir, disk_names::version_file);
    const std::optional<std::string> bytes = platform::encode_system_text(journal.version);
    if (!bytes) {
        throw FileSystemError("Could not write " + version_file + ": the version \"" + journal.version +
                              "\" cannot be written in the system's text encoding");
    }
    files::write_file_atomically(version_file, *bytes);
    const RecordedFile version_entry{std::string(disk_names::version_file), bytes->size(), bytes_crc32(*bytes)};
    const auto written = std::find_if(record.files.begin(), record.files.end(), [](const RecordedFile& file) {
        return platform::same_entry_name(file.name, disk_names::version_file);
    });
    if (written != record.files.end()) {
        *written = version_entry;
    } else {
        record.files.push_back(version_entry);
    }
    InstallOutcome outcome = replacement.commit(local_iso8601(clock_now()), record);
    report(request.progress, 100);
    return outcome;
}

} // namespace kelmora
