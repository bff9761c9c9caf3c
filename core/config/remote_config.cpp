// Configuration text parsed into a RemoteConfig, the repository redirect and the overrides.

#include "config/remote_config.h"

#include "base/ascii.h"
#include "base/errors.h"
#include "base/utf8.h"
#include "config/config_keys.h"
#include "fs/file_io.h"
#include "platform/platform.h"
#include "json/bounded_parse.h"
#include "json/json_values.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelmora {

namespace keys = config_keys;
using nlohmann::ordered_json;

namespace {

// The key=value line format: every line holding "=" gives one string value.
RemoteConfig parse_lines(std::string_view text)
{
    // Starts as an empty object, so a text with no "=" line still gives an object and never null.
    RemoteConfig config = RemoteConfig::object();
    std::size_t start = 0;
    // "<=" makes the last line count even without a final LF: for "a=1", end is 3, then start
    // becomes 4 and the loop stops. An empty text gives one empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        // The split is at the first "=", so the value may hold more: "key = a=b" gives key "key"
        // and value "a=b". "=x" gives an empty key, and a repeated key keeps its last value.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        config[trim(std::string_view(line).substr(0, equals))] = trim(std::string_view(line).substr(equals + 1));
    }
    return config;
}

// CR LF and a lone CR both become LF.
std::string normalise_line_breaks(std::string_view text)
{
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair gives one LF: "a\r\n\rb" becomes "a\n\nb".
        if (text[i] == '\r') {
            normalised += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            normalised += text[i];
        }
    }
    return normalised;
}

} // namespace

RemoteConfigOverrides RemoteConfigOverrides::from_environment()
{
    return RemoteConfigOverrides{platform::get_env("LAUNCHER_CONFIG_PATH").value_or(""),
                                 platform::get_env("LAUNCHER_CONFIG_URL").value_or("")};
}

ParsedConfig parse_remote_config(std::string_view text)
{
    if (!utf8::is_valid(text)) {
        throw LauncherError("the configuration is not valid UTF-8 text");
    }
    // A byte-order mark is not JSON: such a text is read in the line format.
    if (text.rfind("\xEF\xBB\xBF", 0) != 0) {
        // JSON that fails to parse for any reason other than depth falls through to the line
        // format: "{a=1" gives key "{a" with value "1".
        json::ParsedJson parsed = json::parse_bounded(text);
        // Too deep is refused outright, not reread as lines.
        if (parsed.outcome == json::ParsedJson::Outcome::too_deep) {
            throw LauncherError(parsed.error);
        }
        if (parsed.outcome == json::ParsedJson::Outcome::parsed) {
            if (!parsed.value.is_object()) {
                throw LauncherError(std::string("the configuration is JSON but not an object: its top level is ") +
                                    parsed.value.type_name());
            }
            return ParsedConfig{std::move(parsed.value), true};
        }
    }
    return ParsedConfig{parse_lines(text), false};
}

std::string read_config_file(const std::string& path, std::size_t max_size)
{
    const fs::path file = platform::to_path(path);
    std::error_code error;
    // The error from is_directory is ignored: a missing path gives false, and the read below
    // reports the failure.
    if (fs::is_directory(file, error)) {
        throw LauncherError(path + " is a folder, not a file");
    }
    // Only a regular file of sane size: a FIFO would block the start, /dev/zero would never end.
    std::string bytes;
    try {
        bytes = files::read_regular_file(path, max_size);
    } catch (const FileSystemError& failure) {
        // Rethrown with the same message, as the LauncherError that the callers of this function
        // expect.
        throw LauncherError(failure.what());
    }
    if (!utf8::is_valid(bytes)) {
        throw LauncherError(path + " is not valid UTF-8 text");
    }
    // Line breaks are changed only after the UTF-8 check.
    return normalise_line_breaks(bytes);
}

RepositoryRedirect repository_redirect(const RemoteConfig& config)
{
    const auto look_up = [&](std::string_view key) -> std::optional<std::string> {
        const ordered_json* value = member(config, key);
        // A top-level value that is missing or empty sends the lookup to the section. A missing
        // section gives no value; a section that is not an object throws, but only when it has to
        // be consulted.
        if (!is_non_empty(value)) {
            const ordered_json* section = member(config, keys::github_download_settings);
            if (section == nullptr) {
                return std::nullopt;
            }
            if (!section->is_object()) {
                throw LauncherError("the section \"" + std::string(keys::github_download_settings) +
                                    "\" is not a JSON object but " + section->type_name());
            }
            value = member(*section, key);
            if (!is_non_empty(value)) {
                return std::nullopt;
            }
        }
        return text_form(*value);
    };
    // Both are looked up before either is used: a bad section refuses the whole redirect.
    RepositoryRedirect redirect;
    // Owner is looked up before name; either throw leaves no partial redirect to the caller.
    redirect.owner = look_up(keys::github_username);
    redirect.name = look_up(keys::github_repository);
    return redirect;
}

} // namespace kelmora
