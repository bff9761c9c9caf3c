/*
 * Reads the remote configuration text from one of three places, parses it, and keeps the
 * repository pair that a JSON configuration may redirect. fetch takes one snapshot of the
 * overrides and prefers an existing local file, then an override URL, then raw addresses built
 * from repo_, raw_base_url_ and config_branch_. Every source is trimmed before
 * parse_remote_config. A parsed JSON configuration then goes through apply_redirect, which
 * rewrites repo_ under redirect_mutex_ so that later fetches and release lookups use the new owner
 * or name.
 */
#include "remote_config_source.h"

#include "base/ascii.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/failure_note.h"
#include "platform/platform.h"

#include <filesystem>

namespace kelmora {

RemoteConfigSource::RemoteConfigSource(net::HttpSession& session,
                                       Repo repo,
                                       std::string raw_base_url,
                                       TextRequestLimits limits,
                                       RemoteConfigOverrides overrides)
    : session_(session), limits_(limits), repo_(std::move(repo)), overrides_(std::move(overrides)),
      raw_base_url_(std::move(raw_base_url))
{}

std::optional<RemoteConfig> RemoteConfigSource::fetch()
{
    // One snapshot keeps path and URL consistent even when set_overrides runs during the fetch.
    const RemoteConfigOverrides overrides = *overrides_.snapshot();
    std::string text;
    std::error_code missing;
    // A failed existence check leaves the error code set and counts as missing, so the URL or
    // repository is tried instead of throwing.
    if (!overrides.path.empty() && std::filesystem::exists(platform::to_path(overrides.path), missing)) {
        try {
            text = trim(read_config_file(overrides.path, limits_.max_size));
        } catch (const LauncherError& error) {
            report_failure("Error parsing remote config", error.what());
            return std::nullopt;
        }
    } else if (!overrides.url.empty()) {
        const net::HttpResponse response = session_.perform(limits_.request(overrides.url));
        if (!response.ok()) {
            report_failure("Error fetching remote config", response.error);
            return std::nullopt;
        }
        text = trim(response.body);
    } else {
        // The pair is read once, so both addresses use the same owner and name even if a redirect
        // lands meanwhile.
        const Repo repo = repo_.get();
        const std::string base = raw_base_url_ + "/" + net::encode_path_segment(repo.owner) + "/" +
                                 net::encode_path_segment(repo.name) + "/" + config_branch_ + "/";
        std::string last_error;
        // Addresses are tried in order, the first ok answer wins, and last_error keeps only the
        // most recent failure.
        for (const std::string& url : {base + "launcher_config.json", base + config_file_name_}) {
            const net::HttpResponse response = session_.perform(limits_.request(url));
            if (response.ok()) {
                text = trim(response.body);
                break;
            }
            last_error = response.error;
        }
        // An ok answer whose body trims to nothing also ends here; with no recorded error, the
        // generic text is noted.
        if (text.empty()) {
            console_line("Error fetching remote config: Could not fetch config from any URL");
            // The player learns why the last address failed (no connection, a time-out, a status).
            note_failure(last_error.empty() ? "Could not fetch config from any URL" : last_error);
            return std::nullopt;
        }
    }

    try {
        ParsedConfig parsed = parse_remote_config(text);
        // Only JSON configurations can redirect. A LauncherError from apply_redirect is caught
        // below like a parse error, and the configuration is not returned.
        if (parsed.is_json) {
            apply_redirect(parsed.config);
        }
        return std::move(parsed.config);
    } catch (const LauncherError& error) {
        report_failure("Error parsing remote config", error.what());
        return std::nullopt;
    }
}

void RemoteConfigSource::apply_redirect(const RemoteConfig& config)
{
    const RepositoryRedirect redirect = repository_redirect(config);
    if (!redirect.owner && !redirect.name) {
        return;
    }
    // The mutex makes read-modify-write of the pair atomic between redirects, so one redirect's
    // owner and another's name never combine.
    std::lock_guard lock(redirect_mutex_);
    Repo repo = repo_.get();
    if (redirect.owner) {
        repo.owner = *redirect.owner;
    }
    if (redirect.name) {
        repo.name = *redirect.name;
    }
    repo_.set(std::move(repo));
}

} // namespace kelmora
