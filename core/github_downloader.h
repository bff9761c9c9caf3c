#pragma once

#include "base/clock.h"
#include "base/published.h"
#include "deployment.h"
#include "download_sink.h"
#include "net/http_session.h"
#include "remote_config.h"
#include "types.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelmora {

// The file name a direct download link names: the last component of its path (before any "?"),
// or "client.zip" when that does not end in ".zip".
std::string direct_link_file_name(std::string_view link);

// How long the GitHub API asks to be left alone after this answer: a 429, or a 403 that says the
// limit is reached, with Retry-After (seconds or an HTTP date) or X-RateLimit-Remaining 0 and
// X-RateLimit-Reset (when the limit resets, in seconds since 1970); a 429 without either waits a
// minute. The wait is kept between a minute and a day, whatever a server says. No value for any
// other answer.
std::optional<std::chrono::seconds> rate_limit_wait(const net::HttpResponse& response, Clock::time_point now);

// What GitHubDownloader takes besides the deployment settings. The time-outs bound connecting and
// each wait for data; tests shorten them, and give the session a CA file for HTTPS fixtures.
struct GitHubDownloaderOptions
{
    net::SessionOptions session;
    std::chrono::milliseconds config_timeout = std::chrono::seconds(10);
    std::chrono::milliseconds release_timeout = std::chrono::seconds(10);
    std::chrono::milliseconds connectivity_timeout = std::chrono::seconds(5);
    std::chrono::milliseconds download_timeout = std::chrono::seconds(30);
    // Bounds the whole of each configuration, release and connectivity request (not downloads).
    std::chrono::milliseconds text_deadline = net::small_request_deadline;
    // download_file collects the pieces it writes in a buffer of this size before they go to the
    // operating system (0: the C library's default), so a large file costs few system calls.
    std::size_t download_write_buffer = std::size_t{1} << 20;
    // Read from the environment when the options are made.
    RemoteConfigOverrides config_overrides = RemoteConfigOverrides::from_environment();
};

// The configuration repository's owner and name, which always change together.
struct Repo
{
    std::string owner;
    std::string name;
};

// The remote configuration and release source: fetches and parses the remote configuration,
// looks releases up on GitHub, resolves what to download and downloads it. All of its requests go
// through one session that sends the launcher's User-Agent and GitHub Accept headers. Network and
// parse failures print one console line and give an empty result; nothing is thrown for them.
// Safe to use from several threads at once.
class GitHubDownloader
{
public:
    static constexpr const char* user_agent = "Kelmora-Launcher/1.0";
    static constexpr const char* accept = "application/vnd.github.v3+json";
    // The largest configuration or release text accepted.
    static constexpr std::size_t max_text_size = std::size_t{8} << 20;

    explicit GitHubDownloader(const DeploymentSettings& deployment = DeploymentSettings::from_environment(),
                              GitHubDownloaderOptions options = {});

    // The configuration: the override file when it exists, else the override URL, else the
    // configuration repository (launcher_config.json on its main branch); see parse_remote_config.
    std::optional<RemoteConfig> get_remote_config();
    // Replaces the overrides taken from the options.
    void set_config_overrides(RemoteConfigOverrides overrides) { overrides_.set(std::move(overrides)); }
    std::optional<nlohmann::ordered_json> get_release_by_tag(const std::string& tag);
    std::optional<nlohmann::ordered_json> get_latest_release();
    std::vector<nlohmann::ordered_json> get_all_releases();
    // Throws LauncherError when `assets` is not an array of objects or an asset's name is not a
    // string.
    static std::vector<nlohmann::ordered_json>
    find_zip_assets(const std::optional<nlohmann::ordered_json>& release_data,
                    const std::optional<std::string>& zip_name = std::nullopt);
    static std::vector<nlohmann::ordered_json>
    find_kelmora_assets(const std::optional<nlohmann::ordered_json>& release_data);
    // Throws LauncherError for an asset that is not an object, a member of the wrong type, or a
    // malformed SHA-256 digest.
    static AssetInfo get_asset_info(const nlohmann::ordered_json& asset);
    // Streams `url` into `local_path`, creating its folders; true when the whole body was written
    // and the file closed. A request failure prints "Error downloading file: {error}", a file
    // failure "Error writing file: {error}", and gives false, leaving what was written. When
    // `sha256_hex` is given it receives the lower-case hex SHA-256 of the bytes written (empty
    // after a failure). An exception thrown by the callback ends the download and passes through,
    // leaving the partial file. A stop requested in `stop` ends the transfer as a failure; it is
    // looked at about once a second even while no data comes.
    bool download_file(const std::string& url,
                       const std::string& local_path,
                       const ProgressCallback& progress_callback = {},
                       std::string* sha256_hex = nullptr,
                       std::stop_token stop = {});
    // download_file whose file counts as done only once every check, in order, has accepted it: a
    // check that refuses it deletes the file and its error (a LauncherError) passes to the caller.
    bool download_file_with_checks(const std::string& url,
                                   const std::string& local_path,
                                   const ProgressCallback& progress_callback,
                                   std::stop_token stop,
                                   std::vector<DownloadCheck*> checks);
    // download_file_with_checks into a partial download, which it resumes when an earlier attempt
    // kept bytes of the same file (see PartialDownload); a download broken off part-way keeps what
    // it wrote for the next attempt.
    bool download_file_resumable(PartialDownload& partial,
                                 const ProgressCallback& progress_callback,
                                 std::stop_token stop,
                                 std::vector<DownloadCheck*> checks);
    // Throws LauncherError for a link, archive name or digest of the wrong kind.
    std::optional<DownloadInfo> get_download_info_from_config();
    // The direct-link branch of get_download_info_from_config: the record for the configuration's
    // download_link (else download_url) when one is non-empty, no value otherwise. No request.
    // Throws LauncherError for a link or digest of the wrong kind.
    static std::optional<DownloadInfo> direct_link_info(const RemoteConfig& config);
    std::optional<DownloadInfo> get_download_info();
    // Applies the repository redirect of a parsed JSON configuration. Throws LauncherError when the
    // settings section has to be consulted and is not an object; nothing changes then.
    void _update_repo_from_config(const RemoteConfig& config_data);
    bool check_connectivity();
    // While the release API has asked to be left alone (rate_limit_wait), how much longer; no value
    // when it may be asked. Release lookups made meanwhile fail at once without a request.
    std::optional<std::chrono::seconds> release_api_wait() const;

    std::string repo_owner() const { return repo_.snapshot()->owner; }
    std::string repo_name() const { return repo_.snapshot()->name; }
    // Owner and name read together.
    Repo repo() const { return repo_.get(); }
    const std::string& api_base_url() const { return api_base_url_; }
    const std::string& raw_base_url() const { return raw_base_url_; }
    const std::string& config_file_name() const { return config_file_name_; }
    const std::string& config_branch() const { return config_branch_; }
    net::HttpSession& session() { return session_; }

private:
    std::optional<nlohmann::ordered_json> fetch_release(const std::string& url, const std::string& failure_prefix);
    std::string releases_url(const Repo& repo) const;
    // True, after the failure's console line, while the release API asked to wait.
    bool release_api_refused(const std::string& failure_prefix) const;
    void note_rate_limit(const net::HttpResponse& response);
    bool download_into(const std::string& url,
                       std::variant<std::string, TemporaryFileName, PartialDownload*> file,
                       const ProgressCallback& progress_callback,
                       std::stop_token stop,
                       std::vector<DownloadCheck*> checks);

    GitHubDownloaderOptions options_;
    Published<Repo> repo_;
    Published<RemoteConfigOverrides> overrides_;
    // When the release API may be asked again after it asked to wait.
    Published<std::optional<Clock::time_point>> release_api_resume_;
    // Serialises redirects, which read the pair and replace it.
    std::mutex redirect_mutex_;
    std::string api_base_url_;
    std::string raw_base_url_;
    std::string config_file_name_ = "launcher_config.json";
    std::string config_branch_ = "refs/heads/main";
    net::HttpSession session_;
};

} // namespace kelmora
