#pragma once

// The installation pipeline of the game client: downloads the archive that the remote
// configuration names, checks it, and installs it into the client folder while keeping the
// player's protected entries.

#include "types.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelmora {

class GitHubDownloader;
class SettingsStore;

// The installation's one figure (0 to 100) from the reports of its progress callback: its fixed
// steps, reported as (step, 100), as they are; the download's byte counts between 10 and 40; never
// lower than an earlier figure.
class InstallationFigure
{
public:
    // The stretch of the scale that the download's bytes fill.
    static constexpr double download_from = 10.0;
    static constexpr double download_to = 40.0;

    // True for a report of one of the fixed steps.
    static bool is_step(std::int64_t done, std::int64_t total)
    {
        constexpr std::int64_t steps[] = {10, 40, 55, 60, 80, 90, 100};
        return total == 100 && std::find(std::begin(steps), std::end(steps), done) != std::end(steps);
    }

    // The figure after the report (done, total); total must be above zero.
    double add(std::int64_t done, std::int64_t total)
    {
        const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
        const double figure = is_step(done, total) ? percent
                                                   : download_from + (download_to - download_from) *
                                                                         std::clamp(percent, 0.0, 100.0) / 100.0;
        shown_ = std::max(shown_, figure);
        return shown_;
    }

private:
    double shown_ = 0.0;
};

// What an installation and a recovery share with the rest of the launcher.
struct InstallSession
{
    // Downloads the archive (download_file_resumable).
    GitHubDownloader& downloads;
    // Records the installed version once the client is complete, and forgets it when the old
    // client goes before the new one is complete.
    SettingsStore& settings;
    // True from just before the client folder starts to change until the run has ended; the game
    // must not be started in between.
    std::atomic<bool>& client_changing;
};

// What an earlier run left, as recover_interrupted_installation found it.
enum class RecoveryOutcome
{
    // No installation was left unfinished.
    nothing,
    // The old client is back as it was.
    rolled_back,
    // The new client was complete: its version is recorded and the old entries removed.
    finished,
    // The old client had been removed first: the client counts as not installed, and the next
    // installation keeps its protected folders.
    left_incomplete,
};

// What one installation works on.
struct ClientInstallRequest
{
    // The installation directory: the journal and the previous-client folder live in it.
    std::string kelmora_dir;
    // Created, with their parents, by the run. The archive downloads into the download folder as
    // "{name}.part": kept there when the download breaks off, so that the next run resumes it, and
    // removed when the run ends once it was complete.
    std::string download_dir;
    std::string client_dir;
    // The protected list in force, the configuration's protected_folders already applied.
    std::vector<std::string> protected_folders;
    // The version the settings remember as installed (empty when none): with version.txt and the
    // client executable, it decides between a first installation and an update.
    std::string remembered_version;
    // What the recovery before the run found (recover_interrupted_installation).
    RecoveryOutcome recovered = RecoveryOutcome::nothing;
    // (done, total): (10, 100), the download's byte counts, then (40, 100), (55, 100), (60, 100),
    // (80, 100), (90, 100), (100, 100).
    ProgressCallback progress;
    // Looked at at the run's safe points: before and during the download, before the cleaning,
    // before the extraction and before each archive entry. A stop requested there ends the run with
    // InstallationCancelled; once the archive is extracted the run completes.
    std::stop_token stop;
};

// What a completed installation did.
struct InstallOutcome
{
    // Recorded in the settings and in client/version.txt.
    std::string version;
    std::string update_time;
};

// What finishing or undoing an interrupted installation needs.
struct RecoveryRequest
{
    std::string kelmora_dir;
    std::string client_dir;
    // Kept in the client folder besides what the journal lists.
    std::vector<std::string> protected_folders;
    // Records a finished run's version, and forgets the recorded one for a client that is not whole.
    SettingsStore& settings;
    // Whether a settings file that cannot be saved when the version is forgotten fails the recovery.
    bool must_save = false;
};

// Finishes or undoes the installation that a run ended before its end (a crash, a kill, a power
// cut) left in the installation directory, as its journal says, and prints a line saying which.
// Throws FileSystemError when the client folder cannot be put right; the journal then stays.
RecoveryOutcome recover_interrupted_installation(const RecoveryRequest& request);

// Removes the temporary folders of installations whose process ended without removing them (killed,
// crashed); those of runs still going, and those kept because they hold the only copy of the
// player's protected entries, stay. Failures are ignored.
void remove_abandoned_temporary_folders();

// Removes files that a killed run left half-written beside the files they were to replace
// ("{name}.tmp-{8 hex digits}") in the installation directory, the client folder and its cache.
// Only the holder of the installation directory's lock may call it. Failures are ignored.
void remove_unfinished_writes(const std::string& kelmora_dir, const std::string& client_dir);

// The resolved download an installation can work with. Throws LauncherError "Could not get
// download information from remote config" (followed by the reason noted on this thread, if any)
// when none was resolved, "No zip assets found" or "Could not find zip file to download".
const DownloadInfo& usable_download(const std::optional<DownloadInfo>& info);

// The configuration's protected folders, which replace the player's list: a text split at every
// comma with each piece trimmed (empty pieces stay), or a list of names as it is. No value when the
// key is empty or missing, or holds anything else.
std::optional<std::vector<std::string>> configured_protected_folders(const DownloadInfo& info);

// Installs the client of a resolved download (usable_download): downloads the archive (resuming a
// broken-off download of the same file) and checks it (its published SHA-256, that it can be
// installed (plan_client_archive), free space). Then, with a journal in the installation directory,
// it moves the old client's entries into the previous-client folder, extracts the archive, writes
// client/version.txt, records the version and returns. The protected entries stay in place and
// untouched throughout, so that what a running game writes into them is kept. A run that fails or
// is stopped after the first move puts the old client back. When the volume cannot hold both
// clients but can once the old one is gone, the old entries are removed first and the recorded
// version forgotten. The old client's entries, kept aside, are for the caller to remove
// (finish_client_replacement). Throws LauncherError or a subclass with the failure's message.
InstallOutcome install_client(const DownloadInfo& info, InstallSession& session, const ClientInstallRequest& request);

// Removes the old client's entries that a completed installation left aside, then its journal.
// Failures are printed; the journal then stays for the next start.
void finish_client_replacement(const std::string& kelmora_dir);

} // namespace kelmora
