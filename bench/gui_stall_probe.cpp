// How long the GUI thread goes without turning its event loop while the window installs the game
// client: a 1 ms precise timer notes the gap between its ticks from the start of the installation
// to the moment the window has shown its end, for bench/gui_stall.sh.
//   gui_stall_probe
// The launcher's configuration and installation directory come from the environment
// (LAUNCHER_CONFIG_URL, APPDATA, TMPDIR). Output: one line
//   "seconds=<s> ticks=<n> max_gap_ms=<ms> p99_gap_ms=<ms> max_cpu_in_gap_ms=<ms> gaps_over_16ms=<n>
//    own_gaps_over_16ms=<n> idle_thread_max_gap_ms=<ms> status=<final status>"
// (max_cpu_in_gap_ms: the most processor time the GUI thread used between two ticks, its own work)
// and then one line per gap over 16 ms with the GUI thread's own CPU time in it and its voluntary
// and involuntary context switches (work, waiting for a lock or the disk, waiting to be scheduled).
//
// A second thread of the same priority does nothing but sleep 1 ms at a time meanwhile. When it
// too stalls during one of the GUI thread's gaps, the machine ran neither (both processors taken by
// the kernel or by the host of this virtual machine): such a gap is the window's own only for the
// part beyond the idle thread's stall (and at least its own CPU time in it). own_gaps_over_16ms
// counts the gaps still over 16 ms then.

#include "gaming_launcher.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct ThreadUsage
{
    double cpu_ms = 0;
    long waits = 0;
    long preemptions = 0;
};

ThreadUsage thread_usage()
{
    ThreadUsage usage;
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    usage.cpu_ms = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
    rusage counts{};
    getrusage(RUSAGE_THREAD, &counts);
    usage.waits = counts.ru_nvcsw;
    usage.preemptions = counts.ru_nivcsw;
    return usage;
}

using Clock = std::chrono::steady_clock;

struct Stall
{
    Clock::time_point from;
    Clock::time_point to;
};

struct LongGap
{
    Stall when;
    ThreadUsage spent;
};

double milliseconds(Clock::duration length)
{
    return std::chrono::duration<double, std::milli>(length).count();
}

// A thread that sleeps 1 ms at a time and notes each gap over 16 ms between its wake-ups.
class IdleThread
{
public:
    IdleThread()
        : thread_([this] {
              Clock::time_point last = Clock::now();
              while (!stop_.load()) {
                  poll(nullptr, 0, 1);
                  const Clock::time_point now = Clock::now();
                  longest_ = std::max(longest_, now - last);
                  if (now - last > std::chrono::milliseconds(16)) {
                      stalls_.push_back({last, now});
                  }
                  last = now;
              }
          })
    {}
    ~IdleThread() { finish(); }
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;

    // Stops it; what it noted can be read from then on.
    void finish()
    {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    const std::vector<Stall>& stalls() const { return stalls_; }
    double longest_ms() const { return milliseconds(longest_); }

private:
    std::atomic<bool> stop_{false};
    std::vector<Stall> stalls_;
    Clock::duration longest_{};
    std::thread thread_;
};

// How much of a gap the idle thread spent stalled too.
Clock::duration shared_part(const Stall& gap, const std::vector<Stall>& stalls)
{
    Clock::duration shared{};
    for (const Stall& each : stalls) {
        const auto from = std::max(gap.from, each.from);
        const auto to = std::min(gap.to, each.to);
        if (to > from) {
            shared += to - from;
        }
    }
    return shared;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    kelmora::gui::GamingLauncher window;
    // The installation is started here, not by the window's own first check.
    if (auto* first_check = window.findChild<QTimer*>(QStringLiteral("startup_update_check_timer"))) {
        first_check->stop();
    }
    window.show();

    Clock::time_point started;
    Clock::time_point last_tick;
    std::vector<double> gaps_ms;
    double max_cpu_in_gap_ms = 0;
    std::vector<LongGap> long_gaps;
    ThreadUsage last_usage;
    bool measuring = false;
    std::unique_ptr<IdleThread> idle;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (!measuring) {
            return;
        }
        const ThreadUsage usage = thread_usage();
        const double gap = std::chrono::duration<double, std::milli>(now - last_tick).count();
        gaps_ms.push_back(gap);
        max_cpu_in_gap_ms = std::max(max_cpu_in_gap_ms, usage.cpu_ms - last_usage.cpu_ms);
        if (gap > 16.0) {
            long_gaps.push_back({{last_tick, now},
                                 {usage.cpu_ms - last_usage.cpu_ms, usage.waits - last_usage.waits,
                                  usage.preemptions - last_usage.preemptions}});
        }
        last_tick = now;
        last_usage = usage;
        if (window.installation_running()) {
            return;
        }
        measuring = false;
        const double seconds = std::chrono::duration<double>(now - started).count();
        std::vector<double> sorted = gaps_ms;
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted.empty() ? 0.0 : sorted[sorted.size() * 99 / 100];
        const auto over = std::count_if(sorted.begin(), sorted.end(), [](double each) { return each > 16.0; });
        idle->finish();
        const auto own = std::count_if(long_gaps.begin(), long_gaps.end(), [&](const LongGap& each) {
            // The idle thread may also stall because the GUI thread itself holds a processor: the
            // window's own part is at least the GUI thread's CPU time.
            const double unshared =
                milliseconds(each.when.to - each.when.from - shared_part(each.when, idle->stalls()));
            return std::max(unshared, each.spent.cpu_ms) > 16.0;
        });
        const auto* card = window.findChild<QWidget*>(QStringLiteral("card"));
        const auto* status = card ? card->findChild<QLabel*>(QStringLiteral("status")) : nullptr;
        std::printf("seconds=%.3f ticks=%zu max_gap_ms=%.1f p99_gap_ms=%.1f max_cpu_in_gap_ms=%.1f gaps_over_16ms=%ld "
                    "own_gaps_over_16ms=%ld idle_thread_max_gap_ms=%.1f status=%s\n",
                    seconds, gaps_ms.size(), sorted.empty() ? 0.0 : sorted.back(), p99, max_cpu_in_gap_ms,
                    static_cast<long>(over), static_cast<long>(own), idle->longest_ms(),
                    status ? status->text().toUtf8().constData() : "?");
        for (const LongGap& each : long_gaps) {
            std::printf("long gap at %.3f s: %.1f ms (cpu %.1f ms, %ld waits, %ld preemptions; the idle thread "
                        "stalled %.1f ms of it)\n",
                        std::chrono::duration<double>(each.when.from - started).count(),
                        milliseconds(each.when.to - each.when.from), each.spent.cpu_ms, each.spent.waits,
                        each.spent.preemptions, milliseconds(shared_part(each.when, idle->stalls())));
        }
        std::fflush(stdout);
        QCoreApplication::quit();
    });

    // Once the window has settled (shown, faded in), the installation starts.
    QTimer::singleShot(1500, &window, [&] {
        started = Clock::now();
        last_tick = started;
        last_usage = thread_usage();
        idle = std::make_unique<IdleThread>();
        measuring = true;
        window.download_and_install();
        ticker.start();
    });
    return QApplication::exec();
}
