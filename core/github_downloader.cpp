#include "github_downloader.h"

#include "base/ascii.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/utf8.h"
#include "config_keys.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "remote_config.h"
#include "json/bounded_parse.h"

#include <algorithm>
#include <cctype>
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

// The file name a direct link names, "client.zip" when it does not name a ZIP archive.
std::string direct_link_file_name(std::string_view link)
{
    const std::string_view before_query = link.substr(0, link.find('?'));
    const std::size_t last_separator = before_query.find_last_of("/\\");
    const std::string_view name =
        last_separator == std::string_view::npos ? before_query : before_query.substr(last_separator + 1);
    return ends_with(name, ".zip") ? std::string(name) : std::string("client.zip");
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

} // namespace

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
        request.max_body_size = max_text_size;
        return session_.perform(request);
    };

    std::string text;
    std::error_code missing;
    if (!overrides.path.empty() && fs::exists(platform::to_path(overrides.path), missing)) {
        try {
            text = trim(read_config_file(overrides.path, max_text_size));
        } catch (const LauncherError& error) {
            console_line(std::string("Error parsing remote config: ") + error.what());
            return std::nullopt;
        }
    } else if (!overrides.url.empty()) {
        const net::HttpResponse response = fetch(overrides.url);
        if (!response.ok()) {
            console_line("Error fetching remote config: " + response.error);
            return std::nullopt;
        }
        text = trim(response.body);
    } else {
        const Repo repo = repo_.get();
        const std::string base = raw_base_url_ + "/" + net::encode_path_segment(repo.owner) + "/" +
                                 net::encode_path_segment(repo.name) + "/" + config_branch_ + "/";
        for (const std::string& url : {base + "launcher_config.json", base + config_file_name_}) {
            const net::HttpResponse response = fetch(url);
            if (response.ok()) {
                text = trim(response.body);
                break;
            }
        }
        if (text.empty()) {
            console_line("Error fetching remote config: Could not fetch config from any URL");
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
        console_line(std::string("Error parsing remote config: ") + error.what());
        return std::nullopt;
    }
}

std::string GitHubDownloader::releases_url(const Repo& repo) const
{
    return api_base_url_ + "/repos/" + net::encode_path_segment(repo.owner) + "/" +
           net::encode_path_segment(repo.name) + "/releases";
}

std::optional<ordered_json> GitHubDownloader::fetch_release(const std::string& url, const std::string& failure_prefix)
{
    net::HttpRequest request;
    request.url = url;
    request.timeout = options_.release_timeout;
    request.max_body_size = max_text_size;
    const net::HttpResponse response = session_.perform(request);
    if (!response.ok()) {
        console_line(failure_prefix + ": " + response.error);
        return std::nullopt;
    }
    json::ParsedJson parsed = json::parse_bounded(response.body);
    if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
        console_line("Error parsing release JSON: the response from " + response.url + " is not usable JSON (" +
                     parsed.error + ")");
        return std::nullopt;
    }
    if (!parsed.value.is_object()) {
        console_line("Error parsing release JSON: the response from " + response.url + " is not a JSON object but " +
                     parsed.value.type_name());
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
    net::HttpRequest request;
    request.url = releases_url(repo_.get());
    request.timeout = options_.release_timeout;
    request.max_body_size = max_text_size;
    const net::HttpResponse response = session_.perform(request);
    if (!response.ok()) {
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

    if (const ordered_json* link = first_non_empty(*config, {keys::download_link, keys::download_url})) {
        const std::string& url = *string_value(link, "the configured download link");
        AssetInfo asset;
        asset.name = direct_link_file_name(url);
        asset.download_url = url;
        if (const std::string* digest = string_value(member(*config, keys::sha256), "the configured sha256");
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
        info.release = direct_link_summary(*config);
        info.assets.push_back(std::move(asset));
        info.config = std::move(config);
        return info;
    }

    const ordered_json* tag = first_non_empty(*config, {keys::release_tag, keys::version});
    if (tag == nullptr) {
        console_line("No release_tag or download_link specified in remote config");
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
    DownloadRequest request;
    request.url = url;
    request.file = local_path;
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
        console_line("Error downloading file: " + result.error);
        return false;
    case DownloadResult::Failure::file:
        console_line("Error writing file: " + result.error);
        return false;
    }
    return false;
}

bool GitHubDownloader::check_connectivity()
{
    const net::HttpResponse response = session_.get(api_base_url_ + "/rate_limit", options_.connectivity_timeout);
    return response.ok() && response.status == 200;
}

} // namespace kelmora
