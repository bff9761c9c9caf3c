#include "github_downloader.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/failure_note.h"
#include "base/utf8.h"
#include "config_keys.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "remote_config.h"
#include "json/bounded_parse.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelmora {

namespace keys = config_keys;
using nlohmann::ordered_json;

namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A SHA-256 digest as 64 lower-case hex digits; throws for anything else.
std::string sha256_hex_digits(std::string_view digits, std::string_view source)
{
    const bool valid = digits.size() == 64 &&
                       std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!valid) {
        throw LauncherError(std::string(source) + " is not a SHA-256 digest of 64 hex digits");
    }
    return ascii_lower(std::string(digits));
}

const std::string* string_value(const ordered_json* value, std::string_view what)
{
    if (value == nullptr || value->is_null()) {
        return nullptr;
    }
    if (!value->is_string()) {
        throw LauncherError(std::string(what) + " is not a string but " + value->type_name());
    }
    return &value->get_ref<const std::string&>();
}

std::string asset_string(const ordered_json& asset, std::string_view key)
{
    const std::string* value = string_value(member(asset, key), "the asset member '" + std::string(key) + "'");
    return value ? *value : std::string();
}

std::int64_t asset_number(const ordered_json& asset, std::string_view key)
{
    const ordered_json* value = member(asset, key);
    if (value == nullptr || value->is_null()) {
        return 0;
    }
    if (!value->is_number_integer()) {
        throw LauncherError("the asset member '" + std::string(key) + "' is not a whole number but " +
                            value->type_name());
    }
    return value->get<std::int64_t>();
}

ordered_json direct_link_summary(const RemoteConfig& config)
{
    const ordered_json* version = member(config, keys::version);
    const ordered_json* description = member(config, keys::description);
    ordered_json summary = ordered_json::object();
    summary["tag_name"] = version ? *version : ordered_json(keys::default_direct_tag_name);
    summary["name"] = description ? *description : ordered_json(keys::default_direct_release_name);
    summary["published_at"] = "";
    summary["body"] = "";
    summary["prerelease"] = false;
    summary["draft"] = false;
    return summary;
}

ordered_json release_summary(const ordered_json& release)
{
    ordered_json summary = ordered_json::object();
    const auto copy = [&](const char* key, const ordered_json& fallback) {
        const ordered_json* value = member(release, key);
        summary[key] = value ? *value : fallback;
    };
    copy("tag_name", "");
    copy("name", "");
    copy("published_at", "");
    copy("body", "");
    copy("prerelease", false);
    copy("draft", false);
    return summary;
}

// An HTTP date in its fixed form ("Sun, 06 Nov 1994 08:49:37 GMT"); no value for anything else.
// Whole seconds, which hold every four-digit year (the clock's own unit ends in 2262).
std::optional<std::chrono::sys_seconds> http_date(std::string_view text)
{
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") {
        return std::nullopt;
    }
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
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(month - std::begin(months) + 1)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_seconds(std::chrono::sys_days(date)) + std::chrono::hours(*hours) +
           std::chrono::minutes(*minutes) + std::chrono::seconds(*seconds);
}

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
    if (response.status != 403 && response.status != 429) {
        return std::nullopt;
    }
    std::optional<seconds> wait;
    if (const auto retry_after = response.header("Retry-After")) {
        if (const auto delay = decimal(retry_after)) {
            wait = seconds(std::clamp<long long>(*delay, 0, 86400));
        } else if (const auto date = http_date(*retry_after)) {
            wait = *date - std::chrono::time_point_cast<seconds>(now);
        }
    }
    if (!wait && decimal(response.header("X-RateLimit-Remaining")) == 0) {
        if (const auto reset = decimal(response.header("X-RateLimit-Reset"))) {
            // Any 64-bit reset time: the difference is taken only where it cannot overflow.
            const long long at = unix_seconds(now);
            const long long left =
                *reset < at
                    ? -1
                    : static_cast<long long>(std::min<unsigned long long>(
                          static_cast<unsigned long long>(*reset) - static_cast<unsigned long long>(at), 86400));
            wait = seconds(left);
        }
    }
    if (!wait && response.status == 429) {
        wait = seconds(60);
    }
    if (!wait) {
        return std::nullopt; // a 403 that says nothing of a limit: access refused, not a limit
    }
    // Never more often than once a minute, never put off for more than a day.
    return std::clamp(*wait, seconds(60), seconds(86400));
}

std::string direct_link_file_name(std::string_view link)
{
    const std::string_view before_query = link.substr(0, link.find('?'));
    const std::size_t last_separator = before_query.find_last_of("/\\");
    const std::string_view name =
        last_separator == std::string_view::npos ? before_query : before_query.substr(last_separator + 1);
    return ends_with(name, ".zip") ? std::string(name) : std::string("client.zip");
}

std::optional<DownloadInfo> GitHubDownloader::direct_link_info(const RemoteConfig& config)
{
    const ordered_json* link = first_non_empty(config, {keys::download_link, keys::download_url});
    if (link == nullptr) {
        return std::nullopt;
    }
    const std::string& url = *string_value(link, "the configured download link");
    AssetInfo asset;
    asset.name = direct_link_file_name(url);
    asset.download_url = url;
    if (const std::string* digest = string_value(member(config, keys::sha256), "the configured sha256");
        digest && !trim(*digest).empty()) {
        std::string text = trim(*digest);
        if (ascii_lower(text.substr(0, 7)) == "sha256:") {
            text.erase(0, 7);
        }
        asset.sha256 = sha256_hex_digits(text, "the configured sha256");
    }
    DownloadInfo info;
    info.direct_download = true;
    info.download_link = url;
    info.release = direct_link_summary(config);
    info.assets.push_back(std::move(asset));
    info.config = config;
    return info;
}

GitHubDownloader::GitHubDownloader(const DeploymentSettings& deployment, GitHubDownloaderOptions options)
    : options_(std::move(options)), repo_(Repo{deployment.config_repo_owner, deployment.config_repo_name}),
      overrides_(options_.config_overrides), api_base_url_(deployment.github_api_url),
      raw_base_url_(deployment.github_raw_url), session_([this] {
          net::SessionOptions session = options_.session;
          std::erase_if(session.default_headers, [](const auto& header) {
              return ascii_lower(header.first) == "user-agent" || ascii_lower(header.first) == "accept";
          });
          session.default_headers.emplace_back("User-Agent", user_agent);
          session.default_headers.emplace_back("Accept", accept);
          return session;
      }())
{}

std::optional<RemoteConfig> GitHubDownloader::get_remote_config()
{
    const RemoteConfigOverrides overrides = *overrides_.snapshot();
    const auto fetch = [this](const std::string& url) {
        net::HttpRequest request;
        request.url = url;
        request.timeout = options_.config_timeout;
        request.deadline = options_.text_deadline;
        request.max_body_size = max_text_size;
        return session_.perform(request);
    };

    std::string text;
    std::error_code missing;
    if (!overrides.path.empty() && fs::exists(platform::to_path(overrides.path), missing)) {
        try {
            text = trim(read_config_file(overrides.path, max_text_size));
        } catch (const LauncherError& error) {
            report_failure("Error parsing remote config", error.what());
            return std::nullopt;
        }
    } else if (!overrides.url.empty()) {
        const net::HttpResponse response = fetch(overrides.url);
        if (!response.ok()) {
            report_failure("Error fetching remote config", response.error);
            return std::nullopt;
        }
        text = trim(response.body);
    } else {
        const Repo repo = repo_.get();
        const std::string base = raw_base_url_ + "/" + net::encode_path_segment(repo.owner) + "/" +
                                 net::encode_path_segment(repo.name) + "/" + config_branch_ + "/";
        std::string last_error;
        for (const std::string& url : {base + "launcher_config.json", base + config_file_name_}) {
            const net::HttpResponse response = fetch(url);
            if (response.ok()) {
                text = trim(response.body);
                break;
            }
            last_error = response.error;
        }
        if (text.empty()) {
            console_line("Error fetching remote config: Could not fetch config from any URL");
            // The player learns why the last address failed (no connection, a time-out, a status).
            note_failure(last_error.empty() ? "Could not fetch config from any URL" : last_error);
            return std::nullopt;
        }
    }

    try {
        ParsedConfig parsed = parse_remote_config(text);
        if (parsed.is_json) {
            _update_repo_from_config(parsed.config);
        }
        return std::move(parsed.config);
    } catch (const LauncherError& error) {
        report_failure("Error parsing remote config", error.what());
        return std::nullopt;
    }
}

std::string GitHubDownloader::releases_url(const Repo& repo) const
{
    return api_base_url_ + "/repos/" + net::encode_path_segment(repo.owner) + "/" +
           net::encode_path_segment(repo.name) + "/releases";
}

std::optional<std::chrono::seconds> GitHubDownloader::release_api_wait() const
{
    const auto resume = release_api_resume_.get();
    if (!resume) {
        return std::nullopt;
    }
    const auto left = std::chrono::ceil<std::chrono::seconds>(*resume - clock_now());
    return left.count() > 0 ? std::optional<std::chrono::seconds>(left) : std::nullopt;
}

bool GitHubDownloader::release_api_refused(const std::string& failure_prefix) const
{
    if (const auto wait = release_api_wait()) {
        report_failure(failure_prefix,
                       "the GitHub API asked to wait; it is asked again in " + std::to_string(wait->count()) + " s");
        return true;
    }
    return false;
}

void GitHubDownloader::note_rate_limit(const net::HttpResponse& response)
{
    const Clock::time_point now = clock_now();
    if (const auto wait = rate_limit_wait(response, now)) {
        release_api_resume_.set(now + *wait);
    }
}

std::optional<ordered_json> GitHubDownloader::fetch_release(const std::string& url, const std::string& failure_prefix)
{
    if (release_api_refused(failure_prefix)) {
        return std::nullopt;
    }
    net::HttpRequest request;
    request.url = url;
    request.timeout = options_.release_timeout;
    request.deadline = options_.text_deadline;
    request.max_body_size = max_text_size;
    const net::HttpResponse response = session_.perform(request);
    if (!response.ok()) {
        note_rate_limit(response);
        report_failure(failure_prefix, response.error);
        return std::nullopt;
    }
    json::ParsedJson parsed = json::parse_bounded(response.body);
    if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
        report_failure("Error parsing release JSON",
                       "the response from " + response.url + " is not usable JSON (" + parsed.error + ")");
        return std::nullopt;
    }
    if (!parsed.value.is_object()) {
        report_failure("Error parsing release JSON",
                       "the response from " + response.url + " is not a JSON object but " + parsed.value.type_name());
        return std::nullopt;
    }
    return std::move(parsed.value);
}

std::optional<ordered_json> GitHubDownloader::get_release_by_tag(const std::string& tag)
{
    return fetch_release(releases_url(repo_.get()) + "/tags/" + net::encode_path_segment(tag),
                         "Error fetching release info for tag '" + tag + "'");
}

std::optional<ordered_json> GitHubDownloader::get_latest_release()
{
    return fetch_release(releases_url(repo_.get()) + "/latest", "Error fetching latest release info");
}

std::vector<ordered_json> GitHubDownloader::get_all_releases()
{
    if (release_api_refused("Error fetching releases")) {
        return {};
    }
    net::HttpRequest request;
    request.url = releases_url(repo_.get());
    request.timeout = options_.release_timeout;
    request.deadline = options_.text_deadline;
    request.max_body_size = max_text_size;
    const net::HttpResponse response = session_.perform(request);
    if (!response.ok()) {
        note_rate_limit(response);
        console_line("Error fetching releases: " + response.error);
        return {};
    }
    json::ParsedJson parsed = json::parse_bounded(response.body);
    if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
        console_line("Error parsing releases JSON: the response from " + response.url + " is not usable JSON (" +
                     parsed.error + ")");
        return {};
    }
    if (!parsed.value.is_array()) {
        console_line("Error parsing releases JSON: the response from " + response.url + " is not a JSON array but " +
                     parsed.value.type_name());
        return {};
    }
    std::vector<ordered_json> releases;
    releases.reserve(parsed.value.size());
    for (auto& release : parsed.value) {
        releases.push_back(std::move(release));
    }
    return releases;
}

std::vector<ordered_json> GitHubDownloader::find_zip_assets(const std::optional<ordered_json>& release_data,
                                                            const std::optional<std::string>& zip_name)
{
    if (!release_data || release_data->empty()) {
        return {};
    }
    const ordered_json* assets = member(*release_data, "assets");
    if (assets == nullptr) {
        return {};
    }
    if (!assets->is_array()) {
        throw LauncherError(std::string("the release's assets are not an array but ") + assets->type_name());
    }
    const bool by_name = zip_name && !zip_name->empty();
    const std::string wanted = by_name ? ascii_lower(*zip_name) : std::string();
    std::vector<ordered_json> selected;
    for (const auto& asset : *assets) {
        if (!asset.is_object()) {
            throw LauncherError(std::string("an asset of the release is not an object but ") + asset.type_name());
        }
        const std::string name = asset_string(asset, "name");
        const bool match =
            by_name ? (name == *zip_name || ascii_lower(name) == wanted) : ends_with(ascii_lower(name), ".zip");
        if (match) {
            selected.push_back(asset);
        }
    }
    return selected;
}

std::vector<ordered_json> GitHubDownloader::find_kelmora_assets(const std::optional<ordered_json>& release_data)
{
    return find_zip_assets(release_data, std::string("kelmora.zip"));
}

AssetInfo GitHubDownloader::get_asset_info(const ordered_json& asset)
{
    if (!asset.is_object()) {
        throw LauncherError(std::string("an asset of the release is not an object but ") + asset.type_name());
    }
    AssetInfo info;
    info.name = asset_string(asset, "name");
    info.size = asset_number(asset, "size");
    info.download_url = asset_string(asset, "browser_download_url");
    info.created_at = asset_string(asset, "created_at");
    info.updated_at = asset_string(asset, "updated_at");
    info.download_count = asset_number(asset, "download_count");
    // GitHub publishes "sha256:<hex>"; a digest of another algorithm is not one we can check.
    const std::string digest = asset_string(asset, "digest");
    if (ascii_lower(digest.substr(0, 7)) == "sha256:") {
        info.sha256 = sha256_hex_digits(std::string_view(digest).substr(7), "the asset's digest");
    }
    return info;
}

std::optional<DownloadInfo> GitHubDownloader::get_download_info_from_config()
{
    std::optional<RemoteConfig> config = get_remote_config();
    if (!config || config->empty()) {
        return std::nullopt;
    }

    if (std::optional<DownloadInfo> direct = direct_link_info(*config)) {
        return direct;
    }

    const ordered_json* tag = first_non_empty(*config, {keys::release_tag, keys::version});
    if (tag == nullptr) {
        console_line("No release_tag or download_link specified in remote config");
        note_failure("No release_tag or download_link specified in remote config");
        return std::nullopt;
    }
    // Looked at only once a release is to be searched: without a tag its type does not matter.
    std::optional<std::string> archive_name;
    if (const ordered_json* name = first_non_empty(*config, {keys::zip_file, keys::download_file})) {
        archive_name = *string_value(name, "the configured archive name");
    }
    const std::optional<ordered_json> release = get_release_by_tag(text_form(*tag));
    if (!release || release->empty()) {
        return std::nullopt;
    }
    DownloadInfo info;
    info.direct_download = false;
    info.release = release_summary(*release);
    for (const auto& asset : find_zip_assets(release, archive_name)) {
        info.assets.push_back(get_asset_info(asset));
    }
    info.config = std::move(config);
    return info;
}

std::optional<DownloadInfo> GitHubDownloader::get_download_info()
{
    if (std::optional<DownloadInfo> info = get_download_info_from_config()) {
        return info;
    }
    const std::optional<ordered_json> latest = get_latest_release();
    if (!latest || latest->empty()) {
        return std::nullopt;
    }
    DownloadInfo info;
    info.release = release_summary(*latest);
    for (const auto& asset : find_kelmora_assets(latest)) {
        info.assets.push_back(get_asset_info(asset));
    }
    return info;
}

void GitHubDownloader::_update_repo_from_config(const RemoteConfig& config_data)
{
    const RepositoryRedirect redirect = repository_redirect(config_data);
    if (!redirect.owner && !redirect.name) {
        return;
    }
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

bool GitHubDownloader::download_file(const std::string& url,
                                     const std::string& local_path,
                                     const ProgressCallback& progress_callback,
                                     std::string* sha256_hex,
                                     std::stop_token stop)
{
    if (sha256_hex) {
        sha256_hex->clear();
    }
    Sha256Check digest;
    std::vector<DownloadCheck*> checks;
    if (sha256_hex) {
        checks.push_back(&digest);
    }
    const bool written = download_file_with_checks(url, local_path, progress_callback, std::move(stop), checks);
    if (written && sha256_hex) {
        *sha256_hex = digest.digest_hex();
    }
    return written;
}

bool GitHubDownloader::download_file_with_checks(const std::string& url,
                                                 const std::string& local_path,
                                                 const ProgressCallback& progress_callback,
                                                 std::stop_token stop,
                                                 std::vector<DownloadCheck*> checks)
{
    return download_into(url, local_path, progress_callback, std::move(stop), std::move(checks));
}

bool GitHubDownloader::download_file_resumable(PartialDownload& partial,
                                               const ProgressCallback& progress_callback,
                                               std::stop_token stop,
                                               std::vector<DownloadCheck*> checks)
{
    return download_into(partial.url(), &partial, progress_callback, std::move(stop), std::move(checks));
}

bool GitHubDownloader::download_into(const std::string& url,
                                     std::variant<std::string, TemporaryFileName, PartialDownload*> file,
                                     const ProgressCallback& progress_callback,
                                     std::stop_token stop,
                                     std::vector<DownloadCheck*> checks)
{
    DownloadRequest request;
    request.url = url;
    request.file = std::move(file);
    request.timeout = options_.download_timeout;
    request.write_buffer = options_.download_write_buffer;
    request.progress = progress_callback;
    request.stop = std::move(stop);
    request.checks = std::move(checks);
    const DownloadResult result = download_to_file(session_, request);
    switch (result.failure) {
    case DownloadResult::Failure::none:
        return true;
    case DownloadResult::Failure::request:
        report_failure("Error downloading file", result.error);
        return false;
    case DownloadResult::Failure::file:
        report_failure("Error writing file", result.error);
        return false;
    }
    return false;
}

bool GitHubDownloader::check_connectivity()
{
    net::HttpRequest request;
    request.url = api_base_url_ + "/rate_limit";
    request.timeout = options_.connectivity_timeout;
    request.deadline = options_.text_deadline;
    const net::HttpResponse response = session_.perform(request);
    return response.ok() && response.status == 200;
}

} // namespace kelmora
