#pragma once

#include "deployment.h"
#include "download_resolver.h"
#include "download_sink.h"
#include "net/http_session.h"
#include "release_api.h"
#include "remote_config.h"
#include "remote_config_source.h"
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

// The remote configuration and release source under one name: it hands its calls to the
// configuration source (remote_config_source.h), the release API (release_api.h) and the resolver
// of what to download (download_resolver.h), and downloads files itself. All of its requests go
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

    // See RemoteConfigSource::fetch.
    std::optional<RemoteConfig> get_remote_config() { return config_source_.fetch(); }
    // Replaces the overrides taken from the options.
    void set_config_overrides(RemoteConfigOverrides overrides) { config_source_.set_overrides(std::move(overrides)); }
    std::optional<nlohmann::ordered_json> get_release_by_tag(const std::string& tag)
    {
        return releases_.release_by_tag(config_source_.repo(), tag);
    }
    std::optional<nlohmann::ordered_json> get_latest_release()
    {
        return releases_.latest_release(config_source_.repo());
    }
    std::vector<nlohmann::ordered_json> get_all_releases() { return releases_.all_releases(config_source_.repo()); }
    static std::vector<nlohmann::ordered_json>
    find_zip_assets(const std::optional<nlohmann::ordered_json>& release_data,
                    const std::optional<std::string>& zip_name = std::nullopt)
    {
        return DownloadResolver::find_zip_assets(release_data, zip_name);
    }
    static std::vector<nlohmann::ordered_json>
    find_kelmora_assets(const std::optional<nlohmann::ordered_json>& release_data)
    {
        return DownloadResolver::find_zip_assets(release_data, std::string("kelmora.zip"));
    }
    static AssetInfo get_asset_info(const nlohmann::ordered_json& asset)
    {
        return DownloadResolver::get_asset_info(asset);
    }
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
    // Fetches the configuration; see DownloadResolver::from_config.
    std::optional<DownloadInfo> get_download_info_from_config() { return resolver_.from_config(get_remote_config()); }
    // The same for a configuration fetched already.
    std::optional<DownloadInfo> get_download_info_from_config(const std::optional<RemoteConfig>& config)
    {
        return resolver_.from_config(config);
    }
    static std::optional<DownloadInfo> direct_link_info(const RemoteConfig& config)
    {
        return DownloadResolver::direct_link_info(config);
    }
    // Fetches the configuration; see DownloadResolver::resolve.
    std::optional<DownloadInfo> get_download_info() { return resolver_.resolve(get_remote_config()); }
    // The DownloadInfo for a configuration fetched already (no value when none could be).
    std::optional<DownloadInfo> resolve_download_info(const std::optional<RemoteConfig>& config)
    {
        return resolver_.resolve(config);
    }
    void _update_repo_from_config(const RemoteConfig& config_data) { config_source_.apply_redirect(config_data); }
    bool check_connectivity();
    // See ReleaseApi::wait.
    std::optional<std::chrono::seconds> release_api_wait() const { return releases_.wait(); }

    std::string repo_owner() const { return repo().owner; }
    std::string repo_name() const { return repo().name; }
    // Owner and name read together.
    Repo repo() const { return config_source_.repo(); }
    const std::string& api_base_url() const { return releases_.api_base_url(); }
    const std::string& raw_base_url() const { return config_source_.raw_base_url(); }
    const std::string& config_file_name() const { return config_source_.config_file_name(); }
    const std::string& config_branch() const { return config_source_.config_branch(); }
    net::HttpSession& session() { return session_; }

private:
    bool download_into(const std::string& url,
                       std::variant<std::string, TemporaryFileName, PartialDownload*> file,
                       const ProgressCallback& progress_callback,
                       std::stop_token stop,
                       std::vector<DownloadCheck*> checks);

    GitHubDownloaderOptions options_;
    net::HttpSession session_;
    RemoteConfigSource config_source_;
    ReleaseApi releases_;
    DownloadResolver resolver_;
};

} // namespace kelmora
