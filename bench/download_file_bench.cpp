// Downloads one URL with GitHubDownloader::download_file and prints what it cost, for
// bench/download_vs_curl.sh to compare with the curl command line:
//   download_file_bench URL OUTPUT_FILE [--ca-file PEM] [--receive-buffer BYTES] [--write-buffer BYTES] [--sha256]
//                       [--resumable]
// --resumable downloads as the installer does, through a PartialDownload ("{OUTPUT_FILE}.part" and
// its validator beside it, removed once done), so that its cost on an unbroken download shows.
// Output: one line "bytes=<n> seconds=<s> mb_per_s=<MB/s> peak_rss_kib=<KiB> cpu_seconds=<s> ..."
// (MB = 10^6 bytes; the seconds are those of download_file alone).

#include "github_downloader.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: %s URL OUTPUT_FILE [--ca-file PEM] [--receive-buffer BYTES] [--write-buffer BYTES] [--sha256]\n",
            argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string output = argv[2];
    kelmora::GitHubDownloaderOptions options;
    bool with_sha256 = false;
    bool resumable = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--ca-file" && i + 1 < argc) {
            options.session.ca_file = argv[++i];
        } else if (option == "--receive-buffer" && i + 1 < argc) {
            options.session.receive_buffer_size = std::atol(argv[++i]);
        } else if (option == "--write-buffer" && i + 1 < argc) {
            options.download_write_buffer = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (option == "--sha256") {
            with_sha256 = true;
        } else if (option == "--resumable") {
            resumable = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    kelmora::GitHubDownloader downloader(kelmora::DeploymentSettings::built_in(), options);

    // A progress receiver as cheap as the installer's, so its per-piece cost is part of the figure.
    std::int64_t last_done = 0;
    const auto started = std::chrono::steady_clock::now();
    std::string sha256;
    const auto progress = [&](std::int64_t done, std::int64_t) { last_done = done; };
    // The figures are taken as soon as the download returns: a partial download removes its file
    // when it goes, which the script does for the other variants outside the measurement.
    std::chrono::duration<double> elapsed{};
    rusage usage{};
    const auto take_figures = [&] {
        elapsed = std::chrono::steady_clock::now() - started;
        getrusage(RUSAGE_SELF, &usage);
    };
    bool ok = false;
    if (resumable) {
        const std::filesystem::path path(output);
        kelmora::PartialDownload partial(path.parent_path().string(), path.filename().string(), url, "");
        kelmora::Sha256Check digest;
        std::vector<kelmora::DownloadCheck*> checks;
        if (with_sha256) {
            checks.push_back(&digest);
        }
        ok = downloader.download_file_resumable(partial, progress, {}, checks);
        take_figures();
    } else {
        ok = downloader.download_file(url, output, progress, with_sha256 ? &sha256 : nullptr);
        take_figures();
    }
    if (!ok) {
        return 1;
    }
    // The bytes the progress reported; an output such as /dev/null has no size to ask for.
    std::error_code error;
    const auto bytes =
        last_done > 0 ? static_cast<std::uintmax_t>(last_done) : std::filesystem::file_size(output, error);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("bytes=%llu seconds=%.3f mb_per_s=%.1f peak_rss_kib=%ld cpu_seconds=%.3f progress_bytes=%lld\n",
                static_cast<unsigned long long>(bytes), elapsed.count(),
                static_cast<double>(bytes) / 1e6 / elapsed.count(), usage.ru_maxrss, cpu,
                static_cast<long long>(last_done));
    return 0;
}
