#pragma once

// The installed and the latest client version, their comparison and the status of a version check.
// Everything but installed_version (local files) and latest_release_info (the release source) is a
// pure function of its arguments.

#include "base/records.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kelmora {

class GitHubDownloader;

// Stands for the absence of an installed version in records and in the window.
inline constexpr const char* not_installed_text = "Not installed";
// The installed version when a client executable exists without any version record.
inline constexpr const char* unknown_installed_version_text = "Unknown version (installed)";

// The installed client version: the remembered version when it is not empty, else the trimmed
// content of version.txt in the client folder or the installation directory, else "Unknown version
// (installed)" when Kelmora.exe is in one of them; no value when none applies. Local files only;
// raises nothing.
std::optional<std::string>
installed_version(const std::string& kelmora_dir, const std::string& client_dir, const std::string& remembered_version);

// The trimmed content of client_dir's version.txt: no value when it is missing or cannot be read.
std::optional<std::string> client_version_file(const std::string& client_dir);

// -1, 0 or 1 as version1 is older than, equal to or newer than version2. Arguments are strings,
// numbers, or null for no value; unreadable versions count as 0. Raises nothing.
int compare_versions(const nlohmann::ordered_json& version1, const nlohmann::ordered_json& version2);

// An optional version as a comparison argument: null when there is none.
nlohmann::ordered_json version_value(const std::optional<std::string>& version);

// True when a version value means that nothing is installed: no value, the empty text or
// "Not installed".
bool is_nothing_installed(const std::optional<std::string>& version);

// A version value as text: a string as it is, a number in its shortest decimal form (13.4 gives
// "13.4", 2 gives "2", 2.0 gives "2.0"), anything else as compact JSON.
std::string version_text(const nlohmann::ordered_json& value);

// The latest release: the release summary the remote configuration resolves to, else GitHub's
// latest release of the configured repository, with the member "version" added; no value when
// neither is obtained. Fetches the configuration afresh. Errors the release source raises on
// malformed data (LauncherError) reach the caller.
std::optional<nlohmann::ordered_json> latest_release_info(GitHubDownloader& source);

// Whether the installed client is missing or older than the target version: the cached
// configuration's release_tag, current_version or version, else the version of the latest release,
// which `latest_release` is asked for only then. Its errors reach the caller.
bool is_update_available(const std::optional<std::string>& installed,
                         const std::optional<RemoteConfig>& cached_config,
                         const std::function<std::optional<nlohmann::ordered_json>()>& latest_release);

// The complete answer of a version check for the configuration dialog, from the installed version
// and the latest release, which `latest_release` is asked for. Raises nothing: an error becomes
// the failure record.
VersionStatus version_status(const std::optional<std::string>& installed,
                             const std::function<std::optional<nlohmann::ordered_json>()>& latest_release);

// What a check for a newer game client comes to, with the versions to show.
struct UpdateDecision
{
    enum class Action
    {
        install_missing, // nothing is installed: install without asking
        install_auto,    // an older client, and auto_install_updates is on: install without asking
        ask,             // an older client: ask the player
        up_to_date,      // the installed client is the latest one or newer
        failed,          // no release record
        incomplete,      // a release record without a usable version
    };

    Action action = Action::failed;
    // The installed version: "Not installed" when nothing is installed.
    std::string current_version;
    // The latest version without a leading "v" or "V" before a digit; empty when the check failed
    // or was incomplete.
    std::string latest_version;
    // When the check failed because the release API asked to be left alone: how long until it may
    // be asked again, which the next periodic check waits for.
    std::optional<std::chrono::seconds> retry_after = std::nullopt;
    // When the check failed: why the release source gave nothing (no connection, a time-out, an
    // HTTP status), as the failing request noted it; empty when nothing was noted.
    std::string failure_reason = std::string();
    // An earlier installation's download broke off part-way (the launcher was closed during it): an
    // older client is then installed without asking, and the download resumes where it stopped.
    bool resumes_interrupted = false;

    bool operator==(const UpdateDecision&) const = default;
};

// A version text without a leading "v" or "V" that a digit follows ("v13.40" gives "13.40";
// "version1" and "v" stay as they are). The one place that rule lives.
std::string without_version_prefix(std::string text);

// The latest version of a release record as shown: the first non-empty of its "version",
// "tag_name" and "name" as text (version_text), without the prefix above; empty when none.
std::string latest_version_text(const nlohmann::ordered_json& release);

// The decision for these facts, tested in this order: failed without a release record; incomplete
// when the record gives no latest version; install_missing when nothing is installed
// (current_version "Not installed"); up_to_date when compare_versions does not find the installed
// version older; install_auto when auto_install; else ask.
UpdateDecision
decide_update(std::string current_version, bool auto_install, const std::optional<nlohmann::ordered_json>& release);

} // namespace kelmora
