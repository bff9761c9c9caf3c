#pragma once

#include <string>

namespace kelmora {

// Where this deployment of the launcher finds its services. The build sets the defaults; each
// may be replaced at run time by an environment variable so tests and demos can point the
// program at local servers:
//   KELMORA_CONFIG_REPO_OWNER, KELMORA_CONFIG_REPO_NAME, KELMORA_GITHUB_API_URL,
//   KELMORA_GITHUB_RAW_URL, KELMORA_GAME_WEBSITE_URL, KELMORA_MINIMAP_SERVICE_URL,
//   KELMORA_RELEASE_SIGNING_KEY
struct DeploymentSettings
{
    std::string config_repo_owner;
    std::string config_repo_name;
    std::string github_api_url; // no trailing slash
    std::string github_raw_url; // no trailing slash
    std::string game_website_url;
    std::string minimap_service_url;
    std::string release_signing_key;

    // The values compiled into this build.
    static DeploymentSettings built_in();
    // The built-in values, each replaced by its environment variable when that is set and not empty.
    static DeploymentSettings from_environment();
};

} // namespace kelmora
