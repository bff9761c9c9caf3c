#pragma once

#include "github_downloader.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"

#include <chrono>
#include <string>

namespace kelmora::test {

// The deployment settings of a fixture server: REST API under /api, raw content under /raw,
// configuration repository "owner/repo".
inline DeploymentSettings fixture_deployment(const FixtureServer& server)
{
    DeploymentSettings settings = DeploymentSettings::built_in();
    settings.config_repo_owner = "owner";
    settings.config_repo_name = "repo";
    settings.github_api_url = server.url("/api");
    settings.github_raw_url = server.url("/raw");
    return settings;
}

// Every time-out one second, so a stalled fixture costs a second, not thirty.
inline GitHubDownloaderOptions short_time_outs()
{
    GitHubDownloaderOptions options;
    options.config_overrides = {};
    options.config_timeout = std::chrono::seconds(1);
    options.release_timeout = std::chrono::seconds(1);
    options.connectivity_timeout = std::chrono::seconds(1);
    options.download_timeout = std::chrono::seconds(1);
    return options;
}

// A GitHubDownloader on a fixture server, with no configuration override in the environment.
struct GitHubFixture
{
    GitHubFixture() : downloader(fixture_deployment(server), short_time_outs())
    {
        env.unset("LAUNCHER_CONFIG_PATH").unset("LAUNCHER_CONFIG_URL");
    }

    // The path of the configuration file in a repository.
    static std::string config_path(const std::string& owner = "owner", const std::string& repo = "repo")
    {
        return "/raw/" + owner + "/" + repo + "/refs/heads/main/launcher_config.json";
    }

    // Serves the text as the configuration of the override URL, which the environment then names.
    void serve_config(const std::string& text, const std::string& content_type = "application/json")
    {
        server.serve("/config", text, content_type);
        downloader.set_config_overrides({"", server.url("/config")});
    }

    FixtureServer server;
    EnvGuard env;
    GitHubDownloader downloader;
};

} // namespace kelmora::test
