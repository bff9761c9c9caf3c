/*
 * Talks to the GitHub release API for one repository and keeps its rate-limit pause. fetch is the
 * single request path. While a stored resume time still lies ahead, it fails at once. Otherwise it
 * performs a bounded GET; a failed answer goes through rate_limit_wait, and the resulting
 * now-plus-pause is stored in resume_. It returns the body only when it parses as JSON of the
 * lookup's kind. The three public lookups only build a URL and failure texts for fetch, and wait()
 * reads resume_ to tell callers how long is left.
 */
#include "release_api.h"

#include "base/failure_note.h"
#include "json/bounded_parse.h"

#include <algorithm>
#include <charconv>

namespace kelmora {

using nlohmann::ordered_json;

namespace {

// An HTTP date in its fixed form ("Sun, 06 Nov 1994 08:49:37 GMT"); no value for anything else.
// Whole seconds, which hold every four-digit year (the clock's own unit ends in 2262).
std::optional<std::chrono::sys_seconds> http_date(std::string_view text)
{
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Positions are fixed in the 29 characters: day at 5, month at 8, year at 12, hours at 17,
    // minutes at 20, seconds at 23. The weekday letters and the single spaces are not read.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    // A field counts only when from_chars consumes exactly its characters, so a field with a
    // trailing blank or a letter fails.
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        const char* first = text.data() + at;
        const auto [end, error] = std::from_chars(first, first + length, value);
        return error == std::errc() && end == first + length ? std::optional<int>(value) : std::nullopt;
    };
    const auto* const month = std::find(std::begin(months), std::end(months), text.substr(8, 3));
    const auto day = number(5, 2);
    const auto year = number(12, 4);
    const auto hours = number(17, 2);
    const auto minutes = number(20, 2);
    const auto seconds = number(23, 2);
    if (month == std::end(months) || !day || !year || !hours || !minutes || !seconds || text[19] != ':' ||
        text[22] != ':') {
        return std::nullopt;
    }
    // The month is its index in the table plus one, so "Nov" gives 11.
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(month - std::begin(months) + 1)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // ok() rejects a day the month lacks, such as 31 Feb, before any arithmetic is done.
    if (!date.ok()) {
        return std::nullopt;
    }
    // For example, 06 Nov 1994 08:49:37 is that day's midnight plus 8 h 49 min 37 s, in whole
    // seconds.
    return std::chrono::sys_seconds(std::chrono::sys_days(date)) + std::chrono::hours(*hours) +
           std::chrono::minutes(*minutes) + std::chrono::seconds(*seconds);
}

// An absent or empty header gives no value. Otherwise the whole text must be one integer as
// from_chars reads it, which allows a leading minus.
std::optional<long long> decimal(const std::optional<std::string>& text)
{
    long long value = 0;
    if (!text || text->empty()) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    return error == std::errc() && end == text->data() + text->size() ? std::optional<long long>(value) : std::nullopt;
}

} // namespace

std::optional<std::chrono::seconds> rate_limit_wait(const net::HttpResponse& response, Clock::time_point now)
{
    using std::chrono::seconds;
    // Any other status, successful or not, says nothing about a limit here.
    if (response.status != 403 && response.status != 429) {
        return std::nullopt;
    }
    std::optional<seconds> wait;
    if (const auto retry_after = response.header("Retry-After")) {
        // Retry-After is read as seconds first and as an HTTP date only when it is not a number.
        // The first clamp turns "-5" into 0 and "999999" into 86400 before the final clamp
        // applies.
        if (const auto delay = decimal(retry_after)) {
            wait = seconds(std::clamp<long long>(*delay, 0, 86400));
        } else if (const auto date = http_date(*retry_after)) {
            // A date already past gives a negative wait, which the final clamp raises to 60 s.
            wait = *date - std::chrono::time_point_cast<seconds>(now);
        }
    }
    // Comparing the optional with 0 is false for an absent or unreadable header, so only an
    // explicit "0" remaining leads to the reset time.
    if (!wait && decimal(response.header("X-RateLimit-Remaining")) == 0) {
        if (const auto reset = decimal(response.header("X-RateLimit-Reset"))) {
            // Any 64-bit reset time: the difference is taken only where it cannot overflow.
            const long long at = unix_seconds(now);
            // Worked case: at 1000 s with a reset of 1300 the wait is 300 s. A reset of 900 gives
            // -1, which the final clamp makes 60 s. The unsigned subtraction runs only when reset
            // is at least at.
            const long long left =
                *reset < at
                    ? -1
                    : static_cast<long long>(std::min<unsigned long long>(
                          static_cast<unsigned long long>(*reset) - static_cast<unsigned long long>(at), 86400));
            wait = seconds(left);
        }
    }
    // A 429 with no usable header still pauses for a minute.
    if (!wait && response.status == 429) {
        wait = seconds(60);
    }
    if (!wait) {
        return std::nullopt; // a 403 that says nothing of a limit: access refused, not a limit
    }
    // Never more often than once a minute, never put off for more than a day.
    return std::clamp(*wait, seconds(60), seconds(86400));
}

ReleaseApi::ReleaseApi(net::HttpSession& session, std::string api_base_url, TextRequestLimits limits)
    : session_(session), api_base_url_(std::move(api_base_url)), limits_(limits)
{}

std::string ReleaseApi::releases_url(const Repo& repo) const
{
    return api_base_url_ + "/repos/" + net::encode_path_segment(repo.owner) + "/" +
           net::encode_path_segment(repo.name) + "/releases";
}

// The stored time is not cleared once it passes; it just stops producing a value.
std::optional<std::chrono::seconds> ReleaseApi::wait() const
{
    const auto resume = resume_.get();
    if (!resume) {
        return std::nullopt;
    }
    // Rounded up, so 0.2 s left reports 1 s and 0 s reports no value.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*resume - clock_now());
    return left.count() > 0 ? std::optional<std::chrono::seconds>(left) : std::nullopt;
}

std::optional<ordered_json> ReleaseApi::fetch(const Lookup& lookup)
{
    // No request is made during a pause, so the rate limit cannot be hit again from here.
    if (const auto left = wait()) {
        report_failure(lookup.failure_prefix,
                       "the GitHub API asked to wait; it is asked again in " + std::to_string(left->count()) + " s");
        return std::nullopt;
    }
    const net::HttpResponse response = session_.perform(limits_.request(lookup.url));
    if (!response.ok()) {
        const Clock::time_point now = clock_now();
        // Only answers that rate_limit_wait recognises start a pause. The time is taken after the
        // request so the pause counts from the answer.
        if (const auto asked = rate_limit_wait(response, now)) {
            resume_.set(now + *asked);
        }
        report_failure(lookup.failure_prefix, response.error);
        return std::nullopt;
    }
    // parse_bounded reports failure through outcome rather than by throwing, so every failure path
    // here returns through report_failure.
    json::ParsedJson parsed = json::parse_bounded(response.body);
    if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
        report_failure(lookup.parse_prefix,
                       "the response from " + response.url + " is not usable JSON (" + parsed.error + ")");
        return std::nullopt;
    }
    // Lookups only ask for arrays or objects, so the message names one of those two.
    if (parsed.value.type() != lookup.kind) {
        const char* wanted = lookup.kind == ordered_json::value_t::array ? "array" : "object";
        report_failure(lookup.parse_prefix, "the response from " + response.url + " is not a JSON " + wanted + " but " +
                                                parsed.value.type_name());
        return std::nullopt;
    }
    // Moving out of the local parse result avoids copying a large release document.
    return std::move(parsed.value);
}

std::optional<ordered_json> ReleaseApi::release_by_tag(const Repo& repo, const std::string& tag)
{
    // The tag is encoded as one path segment, so a tag holding "/" stays one segment.
    return fetch({releases_url(repo) + "/tags/" + net::encode_path_segment(tag),
                  "Error fetching release info for tag '" + tag + "'", "Error parsing release JSON",
                  ordered_json::value_t::object});
}

std::optional<ordered_json> ReleaseApi::latest_release(const Repo& repo)
{
    return fetch({releases_url(repo) + "/latest", "Error fetching latest release info", "Error parsing release JSON",
                  ordered_json::value_t::object});
}

// An empty vector means either a failed lookup or a repository with no releases; the two cannot be
// told apart here.
std::vector<ordered_json> ReleaseApi::all_releases(const Repo& repo)
{
    std::optional<ordered_json> answer = fetch(
        {releases_url(repo), "Error fetching releases", "Error parsing releases JSON", ordered_json::value_t::array});
    if (!answer) {
        return {};
    }
    std::vector<ordered_json> releases;
    releases.reserve(answer->size());
    // Elements are moved out of the array, which is discarded afterwards.
    for (auto& release : *answer) {
        releases.push_back(std::move(release));
    }
    return releases;
}

} // namespace kelmora
