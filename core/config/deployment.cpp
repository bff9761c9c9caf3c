/*
 * Builds the deployment's service settings from the values compiled into the build, each
 * optionally replaced by a non-empty environment variable. Both factories end by stripping
 * trailing slashes from the four URL fields, so that callers can append paths with a single "/".
 * The repository owner and name and the signing key are left as they are. from_environment strips
 * again because an override may bring its own slashes.
 */
#include "config/deployment.h"

#include "kelmora/build_config.h"
#include "platform/platform.h"

namespace kelmora {

namespace {

std::string without_trailing_slash(std::string url)
{
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

void override_from(const char* variable, std::string& value)
{
    // An empty variable counts as unset, so it cannot blank a built-in value.
    if (auto set = platform::get_env(variable); set && !set->empty()) {
        value = *set;
    }
}

void strip_trailing_slashes(DeploymentSettings& settings)
{
    for (std::string* url : {&settings.github_api_url, &settings.github_raw_url, &settings.game_website_url,
                             &settings.minimap_service_url}) {
        *url = without_trailing_slash(std::move(*url));
    }
}

} // namespace

DeploymentSettings DeploymentSettings::built_in()
{
    DeploymentSettings settings{
        .config_repo_owner = build::config_repo_owner,
        .config_repo_name = build::config_repo_name,
        .github_api_url = build::github_api_url,
        .github_raw_url = build::github_raw_url,
        .game_website_url = build::game_website_url,
        .minimap_service_url = build::minimap_service_url,
        .release_signing_key = build::release_signing_key,
    };
    strip_trailing_slashes(settings);
    return settings;
}

DeploymentSettings DeploymentSettings::from_environment()
{
    DeploymentSettings settings = built_in();
    override_from("KELMORA_CONFIG_REPO_OWNER", settings.config_repo_owner);
    override_from("KELMORA_CONFIG_REPO_NAME", settings.config_repo_name);
    override_from("KELMORA_GITHUB_API_URL", settings.github_api_url);
    override_from("KELMORA_GITHUB_RAW_URL", settings.github_raw_url);
    override_from("KELMORA_GAME_WEBSITE_URL", settings.game_website_url);
    override_from("KELMORA_MINIMAP_SERVICE_URL", settings.minimap_service_url);
    override_from("KELMORA_RELEASE_SIGNING_KEY", settings.release_signing_key);
    // Needed again because the overrides above replaced values that were already stripped.
    strip_trailing_slashes(settings);
    return settings;
}

} // namespace kelmora
