#pragma once

// The installation pipeline of the game client: downloads the archive that the remote
// configuration names, checks it, and installs it into the client folder while keeping the
// player's protected entries.

#include "types.h"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelmora {

class GitHubDownloader;

// What one installation works on, and how it hands its results back.
struct ClientInstallRequest
{
    // The installation directory: a backup that could not be restored is kept in it.
    std::string kelmora_dir;
    // Created, with their parents, once the download is resolved. The archive downloads into the
    // download folder as "{name}.part": kept there when the download breaks off, so that the next
    // run resumes it, and removed when the run ends once it was complete.
    std::string download_dir;
    std::string client_dir;
    // The protected list in force; the configuration's protected_folders replace it.
    std::vector<std::string> protected_folders;
    // The version the settings remember as installed (empty when none): with version.txt and the
    // client executable, it decides between a first installation and an update.
    std::string remembered_version;
    // (done, total): (10, 100), the download's byte counts, then (40, 100), (55, 100), (60, 100),
    // (80, 100), (90, 100), (100, 100).
    ProgressCallback progress;
    // Looked at at the run's safe points: before and during the download, before the cleaning,
    // before the backup and before each archive entry. A stop requested there ends the run with
    // InstallationCancelled; once the archive is extracted the run completes.
    std::stop_token stop;
    // Called with the configuration's protected list when it names one; the callee stores and
    // saves it.
    std::function<void(std::vector<std::string> folders)> store_protected_folders;
    // Called once the client is in place, before version.txt is written, with the version and the
    // time to record; the callee stores and saves them.
    std::function<void(std::string version, std::string update_time)> record_installation;
};

// Installs the client: resolves the download through `source` (which fetches the configuration
// afresh), applies the configuration's protected folders, downloads the archive (resuming a
// broken-off download of the same file) and checks it (its published SHA-256, that it is a
// readable ZIP archive, free space), cleans the client folder (the old entries are removed in the
// background while the archive is extracted), backs up the protected entries, extracts the
// archive, restores them and records the version, then writes client/version.txt. Throws
// LauncherError or a subclass with the failure's message. The temporary folder is removed at the
// end unless it holds the only copy of protected entries that could not be restored (RestoreError
// says where). A stopped run loses none of the protected entries.
void install_client(GitHubDownloader& source, const ClientInstallRequest& request);

} // namespace kelmora
