#pragma once

#include "release_api.h"
#include "remote_config_source.h"
#include "types.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// The file name a direct download link names: the last component of its path (before any "?"),
// or "client.zip" when that does not end in ".zip".
std::string direct_link_file_name(std::string_view link);

// Turns a remote configuration into the DownloadInfo of the client to install: its direct link,
// else the assets of the release it names, else (without a usable configuration) the assets of the
// repository's latest release.
class DownloadResolver
{
public:
    DownloadResolver(RemoteConfigSource& source, ReleaseApi& releases) : source_(source), releases_(releases) {}

    // The record for a configuration fetched already; no value when the configuration names nothing
    // that can be found. Throws LauncherError for a link, archive name or digest of the wrong kind.
    std::optional<DownloadInfo> from_config(const std::optional<RemoteConfig>& config);
    // from_config, else the latest release's kelmora.zip assets.
    std::optional<DownloadInfo> resolve(const std::optional<RemoteConfig>& config);

    // The direct-link branch of from_config: the record for the configuration's download_link (else
    // download_url) when one is non-empty, no value otherwise. No request. Throws LauncherError for
    // a link or digest of the wrong kind.
    static std::optional<DownloadInfo> direct_link_info(const RemoteConfig& config);
    // Throws LauncherError when `assets` is not an array of objects or an asset's name is not a
    // string.
    static std::vector<nlohmann::ordered_json>
    find_zip_assets(const std::optional<nlohmann::ordered_json>& release_data,
                    const std::optional<std::string>& zip_name = std::nullopt);
    // Throws LauncherError for an asset that is not an object, a member of the wrong type, or a
    // malformed SHA-256 digest.
    static AssetInfo get_asset_info(const nlohmann::ordered_json& asset);

private:
    RemoteConfigSource& source_;
    ReleaseApi& releases_;
};

} // namespace kelmora
