#pragma once

#include "base/clock.h"
#include "base/published.h"
#include "net/http_session.h"
#include "remote_config_source.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// How long the GitHub API asks to be left alone after this answer: a 429, or a 403 that says the
// limit is reached, with Retry-After (seconds or an HTTP date) or X-RateLimit-Remaining 0 and
// X-RateLimit-Reset (when the limit resets, in seconds since 1970); a 429 without either waits a
// minute. The wait is kept between a minute and a day, whatever a server says. No value for any
// other answer.
std::optional<std::chrono::seconds> rate_limit_wait(const net::HttpResponse& response, Clock::time_point now);

// The GitHub release API of a repository, and the one owner of its rate-limit state: after an
// answer that asks to wait, lookups fail at once without a request until the wait is over.
// Failures print one console line and give an empty result. Safe to use from several threads.
class ReleaseApi
{
public:
    ReleaseApi(net::HttpSession& session, std::string api_base_url, TextRequestLimits limits);

    std::optional<nlohmann::ordered_json> release_by_tag(const Repo& repo, const std::string& tag);
    std::optional<nlohmann::ordered_json> latest_release(const Repo& repo);
    std::vector<nlohmann::ordered_json> all_releases(const Repo& repo);
    // While the API has asked to be left alone (rate_limit_wait), how much longer; no value when it
    // may be asked.
    std::optional<std::chrono::seconds> wait() const;

    const std::string& api_base_url() const { return api_base_url_; }

private:
    // What one lookup expects and how its failures read.
    struct Lookup
    {
        std::string url;
        std::string failure_prefix;
        const char* parse_prefix;
        nlohmann::ordered_json::value_t kind;
    };
    // The one request routine: the answer when it is JSON of the lookup's kind.
    std::optional<nlohmann::ordered_json> fetch(const Lookup& lookup);
    std::string releases_url(const Repo& repo) const;

    net::HttpSession& session_;
    std::string api_base_url_;
    TextRequestLimits limits_;
    // When the API may be asked again after it asked to wait.
    Published<std::optional<Clock::time_point>> resume_;
};

} // namespace kelmora
