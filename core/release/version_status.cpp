// The installed and the latest client version, their comparison and the status of a version check.

#include "release/version_status.h"

#include "base/ascii.h"
#include "base/disk_names.h"
#include "base/errors.h"
#include "base/number_text.h"
#include "config/config_keys.h"
#include "fs/file_io.h"
#include "github_downloader.h"
#include "platform/platform.h"
#include "json/json_values.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

constexpr const char* client_executable_name = "Kelmora.exe";
// 64 << 10 is 65536 bytes, the size cap passed to read_regular_file.
constexpr std::size_t max_version_file_size = std::size_t{64} << 10;

// The content of a version file: no value when it cannot be read or decoded.
std::optional<std::string> read_version_file(const std::string& path)
{
    // The error_code overload is used so that a path which cannot be queried counts as missing
    // instead of raising.
    std::error_code error;
    if (!fs::exists(platform::to_path(path), error)) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    try {
        // A version file is a few bytes; anything but a small regular file is unreadable.
        text = platform::decode_system_text(files::read_regular_file(path, max_version_file_size));
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
    // No value here means the bytes did not decode as system text.
    if (!text) {
        return std::nullopt;
    }
    // Line ends read as "\n", whichever the file uses.
    std::string normalised;
    normalised.reserve(text->size());
    // A "\r\n" pair becomes one "\n" and a lone "\r" becomes "\n": "13.4\r\n" gives "13.4\n",
    // which the trim below turns into "13.4".
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c == '\r') {
            normalised += '\n';
            if (i + 1 < text->size() && (*text)[i + 1] == '\n') {
                ++i;
            }
        } else {
            normalised += c;
        }
    }
    return trim(normalised);
}

bool exists(const std::string& path)
{
    // As in read_version_file, a failing query counts as absent.
    std::error_code error;
    return fs::exists(platform::to_path(path), error);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One part of a version as a decimal whole number without leading zeros, so that parts of any
// length compare correctly; no value when the part is not a number.
std::optional<std::string> read_part(std::string_view part)
{
    // Surrounding blanks and one leading "+" are dropped, and then only digits may remain: " +007
    // " gives "7", "000" gives "0", and "12a" or "" give no value.
    while (!part.empty() && is_blank(part.front())) {
        part.remove_prefix(1);
    }
    while (!part.empty() && is_blank(part.back())) {
        part.remove_suffix(1);
    }
    if (!part.empty() && part.front() == '+') {
        part.remove_prefix(1);
    }
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t first = part.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(part.substr(first));
}

std::vector<std::string> version_parts(const nlohmann::ordered_json& value)
{
    // A single unreadable part makes the whole version read as one part "0", so "abc", null and ""
    // all compare equal to "0" and to "0.0".
    std::vector<std::string> unreadable{"0"};
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        return unreadable;
    }
    // Lowercasing lets one leading "V" drop as well. Trace "V13.40-beta": rest is "13.40-beta",
    // the first part is "13", then "40-beta" is cut at "-" to "40", giving {"13", "40"}.
    const std::string text = ascii_lower(trim(version_text(value)));
    std::string_view rest(text);
    if (!rest.empty() && rest.front() == 'v') {
        rest.remove_prefix(1);
    }
    std::vector<std::string> parts;
    for (;;) {
        // An empty piece, as in "1..2" or "1.", fails read_part and so makes the whole version
        // unreadable.
        const std::size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        part = part.substr(0, part.find('-'));
        auto number = read_part(part);
        if (!number) {
            return unreadable;
        }
        parts.push_back(std::move(*number));
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

// The "version" member of a latest release record: the first non-empty of its "version",
// "tag_name" and "name", with a leading "v" or "V" dropped when a digit follows it; a value that is
// not text stays as it is.
nlohmann::ordered_json release_version(const nlohmann::ordered_json& record)
{
    const nlohmann::ordered_json* value = first_non_empty(record, {"version", "tag_name", "name"});
    if (value == nullptr) {
        // When no field is non-empty the result is the empty text, which compares as version 0.
        return "";
    }
    if (!value->is_string()) {
        // Numbers and other non-text values are kept unchanged, so version 13.4 stays a number.
        return *value;
    }
    return without_version_prefix(value->get<std::string>());
}

// The short description of a release: its "description", else the first line of its "body", else
// a fixed text.
std::string release_description(const nlohmann::ordered_json& record)
{
    if (const nlohmann::ordered_json* description = first_non_empty(record, {"description"})) {
        return version_text(*description);
    }
    const auto body = record.find("body");
    if (body != record.end() && !body->is_null()) {
        const std::string text = version_text(*body);
        // With no newline, substr takes the whole body; a body that starts with a newline has an
        // empty first line and falls through to the fixed text.
        if (std::string first_line = text.substr(0, text.find('\n')); !first_line.empty()) {
            return first_line;
        }
    }
    return "New update available";
}

// Correct only for read_part's output, which has no leading zeros. Then a longer string is the
// larger number and equal lengths compare digit by digit, so "10" beats "9" by length and "40"
// beats "39" by text.
int compare_numbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

std::optional<std::string>
installed_version(const std::string& kelmora_dir, const std::string& client_dir, const std::string& remembered_version)
{
    // A remembered version wins even when no file is present.
    if (!remembered_version.empty()) {
        return remembered_version;
    }
    // The client folder is tried before the installation directory, and a readable version file in
    // either outranks an executable found in either.
    for (const auto& folder : {client_dir, kelmora_dir}) {
        if (auto version = read_version_file(platform::join_path(folder, disk_names::version_file))) {
            return version;
        }
    }
    for (const auto& folder : {client_dir, kelmora_dir}) {
        if (exists(platform::join_path(folder, client_executable_name))) {
            return std::string(unknown_installed_version_text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> client_version_file(const std::string& client_dir)
{
    return read_version_file(platform::join_path(client_dir, disk_names::version_file));
}

int compare_versions(const nlohmann::ordered_json& version1, const nlohmann::ordered_json& version2)
{
    std::vector<std::string> parts1 = version_parts(version1);
    std::vector<std::string> parts2 = version_parts(version2);
    const std::size_t length = std::max(parts1.size(), parts2.size());
    // Shorter versions are padded with "0" parts, so "13.4" equals "13.4.0"; parts compare as
    // numbers, so "13.4" is older than "13.40" (4 against 40).
    parts1.resize(length, "0");
    parts2.resize(length, "0");
    for (std::size_t i = 0; i < length; ++i) {
        if (const int order = compare_numbers(parts1[i], parts2[i]); order != 0) {
            return order;
        }
    }
    return 0;
}

nlohmann::ordered_json version_value(const std::optional<std::string>& version)
{
    // Null makes version_parts return {"0"}.
    return version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json();
}

bool is_nothing_installed(const std::optional<std::string>& version)
{
    // Only these three count; "Unknown version (installed)" is an installation, though its text
    // reads as version 0 in compare_versions.
    return !version || version->empty() || *version == not_installed_text;
}

std::string version_text(const nlohmann::ordered_json& value)
{
    // Booleans, objects, arrays and null fall to dump, so true gives "true" and null gives "null".
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
        return value.get<std::string>();
    case nlohmann::ordered_json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
        return shortest_float_text(value.get<double>());
    default:
        return value.dump();
    }
}

std::optional<nlohmann::ordered_json> latest_release_info(GitHubDownloader& source)
{
    std::optional<nlohmann::ordered_json> record;
    // The configuration's release is preferred. The latest release is fetched only when the
    // configuration gives none, and an empty object from it counts as nothing.
    if (std::optional<DownloadInfo> info = source.get_download_info_from_config()) {
        record = std::move(info->release);
    } else if (std::optional<nlohmann::ordered_json> latest = source.get_latest_release(); latest && !latest->empty()) {
        record = std::move(latest);
    } else {
        return std::nullopt;
    }
    (*record)["version"] = release_version(*record);
    return record;
}

bool is_update_available(const std::optional<std::string>& installed,
                         const std::optional<RemoteConfig>& cached_config,
                         const std::function<std::optional<nlohmann::ordered_json>()>& latest_release)
{
    // A target in the cached configuration decides on its own, and latest_release is then never
    // called.
    if (cached_config && cached_config->is_object() && !cached_config->empty()) {
        if (const auto* target = first_non_empty(
                *cached_config, {config_keys::release_tag, config_keys::current_version, config_keys::version})) {
            return is_nothing_installed(installed) || compare_versions(version_value(installed), *target) == -1;
        }
    }
    const std::optional<nlohmann::ordered_json> latest = latest_release();
    if (!latest) {
        return false;
    }
    if (is_nothing_installed(installed)) {
        return true;
    }
    const nlohmann::ordered_json* target = first_non_empty(*latest, {"version", "tag_name"});
    // Without version or tag_name the target is "", which reads as 0, so any installed version
    // above 0 is not older and the result is false.
    return compare_versions(version_value(installed), target ? *target : nlohmann::ordered_json("")) == -1;
}

VersionStatus version_status(const std::optional<std::string>& installed,
                             const std::function<std::optional<nlohmann::ordered_json>()>& latest_release)
{
    try {
        // Every case where nothing is installed, an empty text included, shows "Not installed".
        const std::string current = is_nothing_installed(installed) ? std::string(not_installed_text) : *installed;
        const std::optional<nlohmann::ordered_json> latest = latest_release();
        if (!latest) {
            return VersionStatus{current,
                                 std::nullopt,
                                 false,
                                 false,
                                 "❌ Unable to check for updates",
                                 "Failed to fetch latest release information",
                                 false};
        }
        const nlohmann::ordered_json* latest_value = first_non_empty(*latest, {"version", "tag_name"});
        // A release without version or tag_name shows "Unknown". That text reads as 0 below, so an
        // installed "13.4" is then reported as a development version.
        const std::string latest_version = latest_value ? version_text(*latest_value) : "Unknown";
        const std::string description = release_description(*latest);
        if (is_nothing_installed(installed)) {
            return VersionStatus{current, latest_version, true, true, "📦 Ready to install", description, true};
        }
        // The two strings are converted to JSON text values for the comparison.
        switch (compare_versions(*installed, latest_version)) {
        case -1:
            return VersionStatus{current, latest_version, true, false, "🔄 Update available", description, true};
        case 0:
            return VersionStatus{current, latest_version, false, false, "✅ Up to date", description, true};
        default:
            return VersionStatus{current, latest_version, false, false, "🚀 Development version", description, true};
        }
    } catch (const std::exception& error) {
        // Errors raised by latest_release or by any later step end here, with the error's message
        // in the status text.
        return VersionStatus{is_nothing_installed(installed) ? std::string("Unknown") : *installed,
                             std::string("Unknown"),
                             false,
                             false,
                             std::string("⚠️ Check failed: ") + error.what(),
                             "Error occurred while checking version",
                             false};
    }
}

std::string without_version_prefix(std::string text)
{
    // Two characters are needed, so "v" alone stays; "V2" gives "2", but "vx1" stays.
    if (text.size() >= 2 && (text[0] == 'v' || text[0] == 'V') && text[1] >= '0' && text[1] <= '9') {
        text.erase(0, 1);
    }
    return text;
}

std::string latest_version_text(const nlohmann::ordered_json& release)
{
    const nlohmann::ordered_json* value = first_non_empty(release, {"version", "tag_name", "name"});
    // version_text runs first, so a numeric version such as 13.4 becomes "13.4" before the prefix
    // check.
    return value ? without_version_prefix(version_text(*value)) : std::string();
}

UpdateDecision
decide_update(std::string current_version, bool auto_install, const std::optional<nlohmann::ordered_json>& release)
{
    using Action = UpdateDecision::Action;
    // Each check either returns or settles the action, in the order the header lists; retry_after,
    // failure_reason and resumes_interrupted keep their defaults here.
    if (!release) {
        return {Action::failed, std::move(current_version), {}};
    }
    std::string latest = latest_version_text(*release);
    if (latest.empty()) {
        return {Action::incomplete, std::move(current_version), {}};
    }
    Action action = Action::ask;
    // "Unknown version (installed)" does not count as nothing installed; it reads as 0, so a
    // latest "13.4" leads to ask or install_auto.
    if (is_nothing_installed(current_version)) {
        action = Action::install_missing;
    } else if (compare_versions(current_version, latest) >= 0) {
        action = Action::up_to_date; // a newer installed client counts as up to date
    } else if (auto_install) {
        action = Action::install_auto;
    }
    return {action, std::move(current_version), std::move(latest)};
}

} // namespace kelmora
