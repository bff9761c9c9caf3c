// Runs one installation with LauncherCore::download_and_install and prints what it cost, for
// bench/install_vs_chain.sh to compare with a chain of command-line tools:
//   install_bench INSTALLATION_DIR
// The remote configuration comes from LAUNCHER_CONFIG_URL or LAUNCHER_CONFIG_PATH; the temporary
// folder from TMPDIR. Output: one line "seconds=<s> peak_rss_kib=<KiB> cpu_seconds=<s>" followed by
// the seconds between the run's progress milestones ("download=<s> clean=<s> ...").

#include "launcher_core.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INSTALLATION_DIR\n", argv[0]);
        return 2;
    }
    kelmora::LauncherCore core{std::string(argv[1])};

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::map<std::int64_t, Clock::time_point> milestones;
    try {
        core.download_and_install([&](std::int64_t done, std::int64_t total) {
            if (total == 100) {
                milestones[done] = Clock::now();
            }
        });
    } catch (const std::exception&) {
        return 1; // the core has printed "Installation error: ..."
    }
    const std::chrono::duration<double> elapsed = Clock::now() - started;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("seconds=%.3f peak_rss_kib=%ld cpu_seconds=%.3f", elapsed.count(), usage.ru_maxrss, cpu);

    const auto between = [&](std::int64_t from, std::int64_t to) {
        const std::chrono::duration<double> span = milestones.at(to) - milestones.at(from);
        return span.count();
    };
    const std::chrono::duration<double> lookup = milestones.at(10) - started;
    std::printf(" lookup=%.3f download=%.3f clean=%.3f backup=%.3f extract=%.3f restore=%.3f record=%.3f\n",
                lookup.count(), between(10, 40), between(40, 55), between(55, 60), between(60, 80), between(80, 90),
                between(90, 100));
    return 0;
}
