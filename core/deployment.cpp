/*
 * Builds the launcher's deployment settings (config repository, service URLs, release signing key)
 * from build-time constants, and lets environment variables replace each of them. from_environment
 * starts from built_in, overrides a field only when its variable holds text, and then strips
 * trailing slashes from the four URLs again, because an override can bring them back. The
 * repository owner, the repository name and the signing key are taken as given, with no trimming.
 */
#include "deployment.h"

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
    // A variable that is set but empty counts as unset, so the built-in value stays.
    if (auto set = platform::get_env(variable); set && !set->empty()) {
        value = *set;
    }
}

} // namespace

DeploymentSettings DeploymentSettings::built_in()
{
    // The URLs are trimmed here as well, so callers of built_in alone get the same form as callers
    // of from_environment.
    return DeploymentSettings{
        .config_repo_owner = build::config_repo_owner,
        .config_repo_name = build::config_repo_name,
        .github_api_url = without_trailing_slash(build::github_api_url),
        .github_raw_url = without_trailing_slash(build::github_raw_url),
        .game_website_url = without_trailing_slash(build::game_website_url),
        .minimap_service_url = without_trailing_slash(build::minimap_service_url),
        .release_signing_key = build::release_signing_key,
    };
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
    settings.github_api_url = without_trailing_slash(settings.github_api_url);
    settings.github_raw_url = without_trailing_slash(settings.github_raw_url);
    settings.game_website_url = without_trailing_slash(settings.game_website_url);
    settings.minimap_service_url = without_trailing_slash(settings.minimap_service_url);
    return settings;
}

} // namespace kelmora
