#pragma once

// The launcher replaces its own executable: the check for a newer release of the launcher, the
// download of the new executable with its signature file, the verification, and the script that
// puts it in place once the running launcher has ended.
//
// A release publishes, beside each executable, "{executable}.sig": the statement
//   kelmora-launcher-release\n
//   version: {version}\n
//   asset: {the executable's asset name}\n
//   sha256: {64 lower-case hex digits}\n
// followed by the line "signature: {base64 of the Ed25519 signature over the statement}\n". An
// update is installed only when the signature verifies with the configured public key, the
// heading is exactly the one above, the asset is the one downloaded, the digest is the downloaded
// file's SHA-256, the version is the release's tag and newer than the running launcher's, and the
// digest the release publishes for the asset (when it does) matches too.

#include "base/published.h"
#include "base/records.h"
#include "net/http_session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// The answer of a launcher-update check. Only `available` is set when no update is available.
struct LauncherUpdateStatus
{
    bool available = false;
    // The release's tag_name without its leading lower-case "v"s.
    std::optional<std::string> latest_version;
    std::optional<std::string> current_version;
    // The executable to download; no value when the release has no asset.
    std::optional<std::string> download_url;
    std::optional<std::string> changelog;
    std::optional<std::string> release_name;
};

// A download's progress as one fractional percentage from 0 to 100.
using PercentCallback = std::function<void(double percent)>;

struct SelfUpdateOptions
{
    // The GitHub REST API base URL, no trailing slash.
    std::string api_base_url;
    // The public key that signs launcher releases: base64 of the raw 32-byte Ed25519 key. Empty:
    // no update can be verified, so none is installed.
    std::string signing_key;
    std::chrono::milliseconds check_timeout = std::chrono::seconds(10);
    // Bounds the whole of the check's request and of the signature file's (not the executable's).
    std::chrono::milliseconds check_deadline = net::small_request_deadline;
    // Bounds connecting and every wait for data of the download, never the whole transfer.
    std::chrono::milliseconds download_timeout = std::chrono::seconds(30);
    // The executable that an update replaces; by default the running one in a packaged build, and
    // in a development run the first of zididoreradezuv.exe, launcher.exe and ZididorEradezuv.exe
    // in the working folder.
    std::optional<std::string> launcher_executable;
    // The process the update script waits for (POSIX); by default this one.
    std::optional<long> launcher_pid;
};

// The self-update steps. Safe to use from several threads; the only state kept is the digest each
// checked release publishes for its assets, so that the verification can compare it.
class SelfUpdater
{
public:
    // The largest signature file accepted.
    static constexpr std::size_t max_signature_size = 4096;

    SelfUpdater(SelfUpdateOptions options, net::HttpSession& session, std::string running_version, bool packaged);

    // Asks for the latest release of the launcher's release repository that the configuration
    // names. No value without a configuration (or an empty one) and after an error, which prints
    // "Error checking launcher update: {error}".
    std::optional<LauncherUpdateStatus> check(const std::optional<RemoteConfig>& config);

    // True when every dot-separated part of both versions is a whole number and latest is the
    // greater, missing parts counting as 0. Anything else (a letter, an empty part, a value that
    // is not a string) is false.
    static bool is_newer_version(const nlohmann::ordered_json& latest, const nlohmann::ordered_json& current);

    // The executable's address among the release's assets: never a signature file; on Linux the
    // first asset whose name holds "linux"; else the first whose name holds ".exe"; else the first
    // asset; no value without assets.
    static std::optional<std::string> download_url(const nlohmann::ordered_json& release_data);

    // Downloads the executable into a new temporary file ending in ".exe" and its signature file
    // beside it ("{path}.sig", left out when the release has none: the verification then refuses
    // the update); returns the file's path. Nothing is downloaded without a usable signing key,
    // and never more than the size the release states for the asset. Any failure prints "Error
    // downloading launcher update: {error}", deletes what was written and gives no value.
    std::optional<std::string> download(const std::string& url, const PercentCallback& progress);

    // Verifies the downloaded file, writes the update script into the temporary folder under a
    // name of this run's own (created exclusively) and starts it. True once the script runs: the
    // caller then ends the process. A failure prints "Error applying launcher update: {error}",
    // deletes the downloaded file with its signature and gives false.
    bool apply(const std::string& update_file_path);

    // Whether a newer launcher is installed without asking the player: the configuration's
    // auto_install_launcher_updates when it is non-empty, else auto_update_launcher, read by the
    // configuration-flag rule. No configuration: no.
    static bool install_without_asking(const std::optional<RemoteConfig>& config);

    // The verification alone; throws LauncherError saying why the file is refused.
    void verify(const std::string& update_file_path) const;

    // What the latest check learnt of a release asset, by its download address.
    struct ReleaseAsset
    {
        std::string name;
        // The release's tag without its leading lower-case "v"s.
        std::string tag;
        // The published SHA-256 (lower-case hex); empty when none.
        std::string sha256;
        // The size the release states; 0 when it states none.
        std::uint64_t size = 0;
    };

private:
    std::string executable_to_replace() const;
    std::string signing_key() const;

    SelfUpdateOptions options_;
    net::HttpSession& session_;
    std::string running_version_;
    bool packaged_;
    // Download address -> its asset from the latest check, and downloaded file -> the asset it is
    // (for an address no check listed, only its name, the address's last segment).
    Published<std::map<std::string, ReleaseAsset>> published_assets_;
    Published<std::map<std::string, ReleaseAsset>> downloaded_assets_;
};

} // namespace kelmora
