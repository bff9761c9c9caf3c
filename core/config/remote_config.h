#pragma once

// The remote configuration as text becomes a RemoteConfig here: JSON objects and the key=value line
// format, the limits on both, the repository redirect a JSON configuration may carry, and the
// overrides that replace the configuration repository.

#include "base/records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// Where the configuration comes from instead of the configuration repository: a local file that
// is read when it exists, else a URL. Empty values are no override.
struct RemoteConfigOverrides
{
    std::string path; // LAUNCHER_CONFIG_PATH
    std::string url;  // LAUNCHER_CONFIG_URL

    // The two environment variables, read once.
    static RemoteConfigOverrides from_environment();
};

struct ParsedConfig
{
    RemoteConfig config;
    // True for a JSON object, false for the line format: only JSON carries a repository redirect.
    bool is_json = false;
};

// Parses configuration text whose surrounding white space is already removed: a JSON object, or
// else the key=value line format (every line holding "=" gives one string value). Text that starts
// with a byte-order mark is read in the line format. Throws LauncherError for text that is not
// UTF-8, JSON nested deeper than 512 levels, and JSON whose top level is not an object.
ParsedConfig parse_remote_config(std::string_view text);

// A local configuration file's text, line breaks made LF. Throws LauncherError for a folder, a file
// larger than max_size, one that cannot be read or is not UTF-8.
std::string read_config_file(const std::string& path, std::size_t max_size);

// The configuration repository a JSON configuration names: github_username and github_repository
// at its top level, or inside the "📁 GITHUB DOWNLOAD SETTINGS" section when the top-level value is
// empty. Each is absent when neither holds a non-empty value. Throws LauncherError when the section
// has to be consulted and is not an object.
struct RepositoryRedirect
{
    std::optional<std::string> owner;
    std::optional<std::string> name;
};
RepositoryRedirect repository_redirect(const RemoteConfig& config);

} // namespace kelmora
