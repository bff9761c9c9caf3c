#pragma once

#include "github_downloader.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"

#include <chrono>
#include <string>
#include <utility>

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
    // The players-online lookup of the window's periodic check stays on the fixture too.
    settings.game_website_url = server.url("/site");
    return settings;
}

// Time-outs that a loaded machine never reaches while a fixture serves: a test passes or fails by
// what the fixture does, never by how busy the machine is.
inline GitHubDownloaderOptions fixture_time_outs()
{
    GitHubDownloaderOptions options;
    options.config_overrides = {};
    options.config_timeout = std::chrono::seconds(60);
    options.release_timeout = std::chrono::seconds(60);
    options.connectivity_timeout = std::chrono::seconds(60);
    options.download_timeout = std::chrono::seconds(60);
    return options;
}

// Every time-out one second, for the tests of a fixture that stalls on purpose: the wait ends the
// same way however busy the machine is, only sooner or later.
inline GitHubDownloaderOptions stall_time_outs()
{
    GitHubDownloaderOptions options = fixture_time_outs();
    options.config_timeout = std::chrono::seconds(1);
    options.release_timeout = std::chrono::seconds(1);
    options.connectivity_timeout = std::chrono::seconds(1);
    options.download_timeout = std::chrono::seconds(1);
    return options;
}

// A GitHubDownloader on a fixture server, with no configuration override in the environment.
struct GitHubFixture
{
    explicit GitHubFixture(GitHubDownloaderOptions options = fixture_time_outs())
        : downloader(fixture_deployment(server), std::move(options))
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
