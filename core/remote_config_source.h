#pragma once

#include "base/published.h"
#include "net/http_session.h"
#include "remote_config.h"
#include "types.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace kelmora {

// The configuration repository's owner and name, which always change together.
struct Repo
{
    std::string owner;
    std::string name;
};

// The bounds of a configuration or release request: connecting and each wait for data, the
// whole request, and the body's size.
struct TextRequestLimits
{
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds deadline;
    std::size_t max_size;

    // A GET of `url` within these bounds.
    net::HttpRequest request(const std::string& url) const
    {
        net::HttpRequest request;
        request.url = url;
        request.timeout = timeout;
        request.deadline = deadline;
        request.max_body_size = max_size;
        return request;
    }
};

// Where the remote configuration comes from and the one owner of the configuration repository:
// the overrides (a local file, else a URL), else launcher_config.json on the repository's main
// branch. A JSON configuration that names another repository redirects it, for the configuration
// and the release lookups that follow. Failures print one console line and give no value. Safe to
// use from several threads at once.
class RemoteConfigSource
{
public:
    RemoteConfigSource(net::HttpSession& session,
                       Repo repo,
                       std::string raw_base_url,
                       TextRequestLimits limits,
                       RemoteConfigOverrides overrides);

    // Fetches and parses the configuration; see parse_remote_config.
    std::optional<RemoteConfig> fetch();
    void set_overrides(RemoteConfigOverrides overrides) { overrides_.set(std::move(overrides)); }
    // Applies the repository redirect of a parsed JSON configuration. Throws LauncherError when the
    // settings section has to be consulted and is not an object; nothing changes then.
    void apply_redirect(const RemoteConfig& config);

    // Owner and name read together.
    Repo repo() const { return repo_.get(); }
    const std::string& raw_base_url() const { return raw_base_url_; }
    const std::string& config_file_name() const { return config_file_name_; }
    const std::string& config_branch() const { return config_branch_; }

private:
    net::HttpSession& session_;
    TextRequestLimits limits_;
    Published<Repo> repo_;
    Published<RemoteConfigOverrides> overrides_;
    // Serialises redirects, which read the pair and replace it.
    std::mutex redirect_mutex_;
    std::string raw_base_url_;
    std::string config_file_name_ = "launcher_config.json";
    std::string config_branch_ = "refs/heads/main";
};

} // namespace kelmora
