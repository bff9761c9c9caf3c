#pragma once

// Records shared between the core's concerns and the user interface.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// The remote configuration: a JSON object as parsed (member order kept), or string values from
// the key=value line format.
using RemoteConfig = nlohmann::ordered_json;

// Progress as (done, total); the percentage is done / total * 100.
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// One downloadable archive of a release, or the archive a direct link names.
struct AssetInfo
{
    std::string name;
    std::int64_t size = 0;
    std::string download_url;
    std::string created_at;
    std::string updated_at;
    std::int64_t download_count = 0;
    // The archive's published SHA-256 as lower-case hex; empty when the source publishes none.
    std::string sha256;
};

// What to download and which release it belongs to.
struct DownloadInfo
{
    std::optional<RemoteConfig> config;                                // absent in the latest-release fall-back
    std::optional<bool> direct_download;                               // absent in the latest-release fall-back
    std::optional<std::string> download_link;                          // direct-link branch only
    nlohmann::ordered_json release = nlohmann::ordered_json::object(); // the release summary
    std::vector<AssetInfo> assets;
};

// The complete answer of a client version check.
struct VersionStatus
{
    std::string current_version;
    std::optional<std::string> latest_version;
    bool update_available = false;
    bool first_install = false;
    std::string status_message;
    std::string description;
    bool success = false;
};

} // namespace kelmora
