#include "github_downloader.h"

#include "config_keys.h"
#include "console.h"
#include "errors.h"
#include "file_io.h"
#include "platform/platform.h"
#include "utf8.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelmora {

namespace keys = config_keys;
using nlohmann::ordered_json;

namespace {

// Deeper JSON is refused: copying or printing a value recurses once per level, and a hostile
// document could otherwise exhaust the stack.
constexpr std::size_t max_json_depth = 512;

const ordered_json* member(const ordered_json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string ascii_lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A value's text form: a string as it is, anything else as compact JSON.
std::string text_form(const ordered_json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string size_text(std::size_t bytes)
{
    return (bytes % (1u << 20) == 0) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

std::size_t nesting_depth(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

struct ParsedJson
{
    enum class Outcome
    {
        parsed,
        not_json,
        too_deep,
    };
    Outcome outcome = Outcome::not_json;
    ordered_json value;
    std::string error;
};

ParsedJson parse_json(std::string_view text)
{
    ParsedJson result;
    if (nesting_depth(text) > max_json_depth) {
        // Only a valid document counts as too deep; anything else is simply not JSON.
        if (ordered_json::accept(text)) {
            result.outcome = ParsedJson::Outcome::too_deep;
            result.error = "the JSON is nested deeper than " + std::to_string(max_json_depth) + " levels";
        } else {
            result.error = "not valid JSON";
        }
        return result;
    }
    try {
        result.value = ordered_json::parse(text);
        result.outcome = ParsedJson::Outcome::parsed;
    } catch (const ordered_json::exception& error) {
        // The library's message without its "[json.exception...] " prefix.
        std::string message = error.what();
        if (const auto end = message.find("] "); message.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
            message.erase(0, end + 2);
        }
        result.error = message;
    }
    return result;
}

// The key=value line format: every line holding "=" gives one string value.
RemoteConfig parse_lines(std::string_view text)
{
    RemoteConfig config = RemoteConfig::object();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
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

// The override file's text; throws LauncherError when it cannot be taken.
std::string read_override_file(const std::string& path)
{
    const fs::path file = platform::to_path(path);
    std::error_code error;
    if (fs::is_directory(file, error)) {
        throw LauncherError(path + " is a folder, not a file");
    }
    const auto size = fs::file_size(file, error);
    if (!error && size > GitHubDownloader::max_text_size) {
        throw LauncherError(path + " is larger than " + size_text(GitHubDownloader::max_text_size));
    }
    const std::optional<std::string> bytes = read_file_bytes(path);
    if (!bytes) {
        throw LauncherError("could not read " + path);
    }
    if (bytes->size() > GitHubDownloader::max_text_size) {
        throw LauncherError(path + " is larger than " + size_text(GitHubDownloader::max_text_size));
    }
    if (!utf8::is_valid(*bytes)) {
        throw LauncherError(path + " is not valid UTF-8 text");
    }
    return normalise_line_breaks(*bytes);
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
    const auto copy = [&](const char* key, ordered_json fallback) {
        const ordered_json* value = member(release, key);
        summary[key] = value ? *value : std::move(fallback);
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
      api_base_url_(deployment.github_api_url), raw_base_url_(deployment.github_raw_url), session_([this] {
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
    const std::string override_url = platform::get_env("LAUNCHER_CONFIG_URL").value_or("");
    const std::string override_path = platform::get_env("LAUNCHER_CONFIG_PATH").value_or("");

    const auto fetch = [this](const std::string& url) {
        net::HttpRequest request;
        request.url = url;
        request.timeout = options_.config_timeout;
        request.max_body_size = max_text_size;
        return session_.perform(request);
    };

    std::string text;
    std::error_code missing;
    if (!override_path.empty() && fs::exists(platform::to_path(override_path), missing)) {
        try {
            text = trim(read_override_file(override_path));
        } catch (const LauncherError& error) {
            console_line(std::string("Error parsing remote config: ") + error.what());
            return std::nullopt;
        }
    } else if (!override_url.empty()) {
        const net::HttpResponse response = fetch(override_url);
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
        if (!utf8::is_valid(text)) {
            throw LauncherError("the configuration is not valid UTF-8 text");
        }
        // A byte-order mark is not JSON: such a text is read in the line format.
        if (text.rfind("\xEF\xBB\xBF", 0) != 0) {
            ParsedJson parsed = parse_json(text);
            if (parsed.outcome == ParsedJson::Outcome::too_deep) {
                throw LauncherError(parsed.error);
            }
            if (parsed.outcome == ParsedJson::Outcome::parsed) {
                if (!parsed.value.is_object()) {
                    throw LauncherError(std::string("the configuration is JSON but not an object: its top level is ") +
                                        parsed.value.type_name());
                }
                _update_repo_from_config(parsed.value);
                return std::move(parsed.value);
            }
        }
        return parse_lines(text);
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
    ParsedJson parsed = parse_json(response.body);
    if (parsed.outcome != ParsedJson::Outcome::parsed) {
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
    ParsedJson parsed = parse_json(response.body);
    if (parsed.outcome != ParsedJson::Outcome::parsed) {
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
    std::optional<std::string> archive_name;
    if (const ordered_json* name = first_non_empty(*config, {keys::zip_file, keys::download_file})) {
        archive_name = *string_value(name, "the configured archive name");
    }
    if (tag == nullptr) {
        console_line("No release_tag or download_link specified in remote config");
        return std::nullopt;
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
    const auto look_up = [&](std::string_view key) -> std::optional<std::string> {
        const ordered_json* value = member(config_data, key);
        if (!is_non_empty(value)) {
            const ordered_json* section = member(config_data, keys::github_download_settings);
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
    const std::optional<std::string> owner = look_up(keys::github_username);
    const std::optional<std::string> name = look_up(keys::github_repository);
    if (!owner && !name) {
        return;
    }
    std::lock_guard lock(redirect_mutex_);
    Repo repo = repo_.get();
    if (owner) {
        repo.owner = *owner;
    }
    if (name) {
        repo.name = *name;
    }
    repo_.set(std::move(repo));
}

bool GitHubDownloader::check_connectivity()
{
    const net::HttpResponse response = session_.get(api_base_url_ + "/rate_limit", options_.connectivity_timeout);
    return response.ok() && response.status == 200;
}

} // namespace kelmora
