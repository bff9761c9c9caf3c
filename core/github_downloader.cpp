/*
 * Holds one HTTP session set up for GitHub and routes downloads and a connectivity check through
 * it. The constructor copies the session options with its own User-Agent and Accept headers, then
 * builds the config source, the releases client and the resolver on that session. Every download
 * entry point ends in download_into, which fills a DownloadRequest, runs download_to_file and
 * turns its failure kind into a report and a false result.
 */
#include "github_downloader.h"

#include "base/ascii.h"
#include "base/failure_note.h"

namespace kelmora {

GitHubDownloader::GitHubDownloader(const DeploymentSettings& deployment, GitHubDownloaderOptions options)
    : options_(std::move(options)), session_([this] {
          net::SessionOptions session = options_.session;
          std::erase_if(session.default_headers, [](const auto& header) {
              // Header names compare case-insensitively, so any spelling of these two from the
              // caller is replaced, never duplicated.
              return ascii_lower(header.first) == "user-agent" || ascii_lower(header.first) == "accept";
          });
          session.default_headers.emplace_back("User-Agent", user_agent);
          session.default_headers.emplace_back("Accept", accept);
          return session;
      }()),
      config_source_(session_,
                     Repo{deployment.config_repo_owner, deployment.config_repo_name},
                     deployment.github_raw_url,
                     {options_.config_timeout, options_.text_deadline, max_text_size},
                     options_.config_overrides),
      releases_(session_, deployment.github_api_url, {options_.release_timeout, options_.text_deadline, max_text_size}),
      resolver_(config_source_, releases_)
{}

bool GitHubDownloader::download_file(const std::string& url,
                                     const std::string& local_path,
                                     const ProgressCallback& progress_callback,
                                     std::string* sha256_hex,
                                     std::stop_token stop)
{
    // Cleared first, so a failed download leaves an empty hash.
    if (sha256_hex) {
        sha256_hex->clear();
    }
    Sha256Check digest;
    std::vector<DownloadCheck*> checks;
    if (sha256_hex) {
        // digest lives on this stack frame; only its address goes into checks, and the hash is
        // read only when the file was written.
        checks.push_back(&digest);
    }
    const bool written = download_file_with_checks(url, local_path, progress_callback, std::move(stop), checks);
    if (written && sha256_hex) {
        *sha256_hex = digest.digest_hex();
    }
    return written;
}

bool GitHubDownloader::download_file_with_checks(const std::string& url,
                                                 const std::string& local_path,
                                                 const ProgressCallback& progress_callback,
                                                 std::stop_token stop,
                                                 std::vector<DownloadCheck*> checks)
{
    return download_into(url, local_path, progress_callback, std::move(stop), std::move(checks));
}

bool GitHubDownloader::download_file_resumable(PartialDownload& partial,
                                               const ProgressCallback& progress_callback,
                                               std::stop_token stop,
                                               std::vector<DownloadCheck*> checks)
{
    // partial is passed by address and must outlive the download.
    return download_into(partial.url(), &partial, progress_callback, std::move(stop), std::move(checks));
}

bool GitHubDownloader::download_into(const std::string& url,
                                     std::variant<std::string, TemporaryFileName, PartialDownload*> file,
                                     const ProgressCallback& progress_callback,
                                     std::stop_token stop,
                                     std::vector<DownloadCheck*> checks)
{
    DownloadRequest request;
    request.url = url;
    request.file = std::move(file);
    request.timeout = options_.download_timeout;
    request.write_buffer = options_.download_write_buffer;
    request.progress = progress_callback;
    request.stop = std::move(stop);
    request.checks = std::move(checks);
    const DownloadResult result = download_to_file(session_, request);
    switch (result.failure) {
    case DownloadResult::Failure::none:
        return true;
    case DownloadResult::Failure::request:
        report_failure("Error downloading file", result.error);
        return false;
    case DownloadResult::Failure::file:
        report_failure("Error writing file", result.error);
        return false;
    }
    // Reached only for a failure value the switch does not name.
    return false;
}

bool GitHubDownloader::check_connectivity()
{
    net::HttpRequest request;
    request.url = api_base_url() + "/rate_limit";
    request.timeout = options_.connectivity_timeout;
    request.deadline = options_.text_deadline;
    const net::HttpResponse response = session_.perform(request);
    // Success needs both ok() and exactly status 200; any other 2xx status counts as no
    // connection.
    return response.ok() && response.status == 200;
}

} // namespace kelmora
