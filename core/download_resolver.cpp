/*
 * Turns a remote configuration, or failing that the repository's latest release, into a
 * DownloadInfo. resolve first tries from_config. from_config prefers a configured direct link,
 * which it builds without any request; otherwise it looks up the release named by release_tag or
 * version through releases_ and keeps its .zip assets, filtered by the configured archive name.
 * Only when from_config yields no value does resolve fetch the latest release and keep its
 * kelmora.zip assets. The JSON helpers treat an absent or null member as empty or 0, and throw
 * LauncherError for a member of the wrong type.
 */
#include "download_resolver.h"

#include "base/ascii.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/failure_note.h"
#include "config_keys.h"

#include <algorithm>
#include <cctype>

namespace kelmora {

namespace keys = config_keys;
using nlohmann::ordered_json;

namespace {

// Case-sensitive; callers lower-case the text first where case should not matter.
bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A SHA-256 digest as 64 lower-case hex digits; throws for anything else.
std::string sha256_hex_digits(std::string_view digits, std::string_view source)
{
    // isxdigit also accepts upper-case digits, which are lowered on return, so 64 upper-case
    // digits come back lower-case; 63 or 65 characters, or a "g", throw.
    const bool valid = digits.size() == 64 &&
                       std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!valid) {
        throw LauncherError(std::string(source) + " is not a SHA-256 digest of 64 hex digits");
    }
    return ascii_lower(std::string(digits));
}

// Gives no pointer for an absent or null value and throws for any non-string; the pointer refers
// into the JSON and is valid only while that value lives.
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

// Whole numbers only: 12.5 or "12" throw, while an absent or null member counts as 0.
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

// Gives a direct link the same six fields as release_summary; version and description are copied
// as whatever JSON type they hold.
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

// Copies six fields, filling each missing one with its fallback; the types of fields that are
// present are not checked.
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

std::string direct_link_file_name(std::string_view link)
{
    const std::string_view before_query = link.substr(0, link.find('?'));
    const std::size_t last_separator = before_query.find_last_of("/\\");
    const std::string_view name =
        last_separator == std::string_view::npos ? before_query : before_query.substr(last_separator + 1);
    return ends_with(name, ".zip") ? std::string(name) : std::string("client.zip");
}

std::optional<DownloadInfo> DownloadResolver::direct_link_info(const RemoteConfig& config)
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
        // The prefix is matched case-insensitively, so "SHA256:" is stripped too; substr keeps
        // this valid for strings shorter than 7 characters.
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

std::vector<ordered_json> DownloadResolver::find_zip_assets(const std::optional<ordered_json>& release_data,
                                                            const std::optional<std::string>& zip_name)
{
    if (!release_data || release_data->empty()) {
        return {};
    }
    // A release without an assets member yields no assets rather than an error.
    const ordered_json* assets = member(*release_data, "assets");
    if (assets == nullptr) {
        return {};
    }
    if (!assets->is_array()) {
        throw LauncherError(std::string("the release's assets are not an array but ") + assets->type_name());
    }
    // An empty archive name counts as none, so every .zip asset is kept.
    const bool by_name = zip_name && !zip_name->empty();
    const std::string wanted = by_name ? ascii_lower(*zip_name) : std::string();
    std::vector<ordered_json> selected;
    for (const auto& asset : *assets) {
        if (!asset.is_object()) {
            throw LauncherError(std::string("an asset of the release is not an object but ") + asset.type_name());
        }
        const std::string name = asset_string(asset, "name");
        // By name, an exact or case-insensitive match, so "Kelmora.zip" finds "kelmora.ZIP";
        // without a name, any name ending in .zip in any case. Matches keep the release's order.
        const bool match =
            by_name ? (name == *zip_name || ascii_lower(name) == wanted) : ends_with(ascii_lower(name), ".zip");
        if (match) {
            selected.push_back(asset);
        }
    }
    return selected;
}

AssetInfo DownloadResolver::get_asset_info(const ordered_json& asset)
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
    // Without this prefix the asset simply has no digest to check, but a sha256 digest that is not
    // 64 hex digits throws.
    if (ascii_lower(digest.substr(0, 7)) == "sha256:") {
        info.sha256 = sha256_hex_digits(std::string_view(digest).substr(7), "the asset's digest");
    }
    return info;
}

std::optional<DownloadInfo> DownloadResolver::from_config(const std::optional<RemoteConfig>& config)
{
    // No value here sends resolve on to the latest release.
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
    // A tag that finds no release gives no value, which makes resolve fall back to the latest
    // release.
    const std::optional<ordered_json> release = releases_.release_by_tag(source_.repo(), text_form(*tag));
    if (!release || release->empty()) {
        return std::nullopt;
    }
    DownloadInfo info;
    info.direct_download = false;
    info.release = release_summary(*release);
    // A release with no matching asset still gives a value, with an empty asset list, so resolve
    // does not fall back.
    for (const auto& asset : find_zip_assets(release, archive_name)) {
        info.assets.push_back(get_asset_info(asset));
    }
    info.config = config;
    return info;
}

std::optional<DownloadInfo> DownloadResolver::resolve(const std::optional<RemoteConfig>& config)
{
    if (std::optional<DownloadInfo> info = from_config(config)) {
        return info;
    }
    const std::optional<ordered_json> latest = releases_.latest_release(source_.repo());
    if (!latest || latest->empty()) {
        return std::nullopt;
    }
    // direct_download and config are not assigned here and keep their defaults.
    DownloadInfo info;
    info.release = release_summary(*latest);
    // Matched case-insensitively as well, through the name rule of find_zip_assets.
    for (const auto& asset : find_zip_assets(latest, std::string("kelmora.zip"))) {
        info.assets.push_back(get_asset_info(asset));
    }
    return info;
}

} // namespace kelmora
