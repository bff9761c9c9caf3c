// How long the GUI thread goes without turning its event loop while the window installs the game
// client: a 1 ms precise timer notes the gap between its ticks from the start of the installation
// to the moment the window has shown its end, for bench/gui_stall.sh.
//   gui_stall_probe
// The launcher's configuration and installation directory come from the environment
// (LAUNCHER_CONFIG_URL, APPDATA, TMPDIR). Output: one line
//   "seconds=<s> ticks=<n> max_gap_ms=<ms> p99_gap_ms=<ms> gaps_over_16ms=<n> status=<final status>"
// and then one line "long gap at <s> s: <ms> ms" for each gap over 16 ms.

#include "gaming_launcher.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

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

    using Clock = std::chrono::steady_clock;
    Clock::time_point started;
    Clock::time_point last_tick;
    std::vector<double> gaps_ms;
    std::vector<std::pair<double, double>> long_gaps; // (seconds into the run, gap in ms)
    bool measuring = false;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (!measuring) {
            return;
        }
        const double gap = std::chrono::duration<double, std::milli>(now - last_tick).count();
        gaps_ms.push_back(gap);
        if (gap > 16.0) {
            long_gaps.emplace_back(std::chrono::duration<double>(last_tick - started).count(), gap);
        }
        last_tick = now;
        if (window.installation_running()) {
            return;
        }
        measuring = false;
        const double seconds = std::chrono::duration<double>(now - started).count();
        std::vector<double> sorted = gaps_ms;
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted.empty() ? 0.0 : sorted[sorted.size() * 99 / 100];
        const auto over = std::count_if(sorted.begin(), sorted.end(), [](double each) { return each > 16.0; });
        const auto* card = window.findChild<QWidget*>(QStringLiteral("card"));
        const auto* status = card ? card->findChild<QLabel*>(QStringLiteral("status")) : nullptr;
        std::printf("seconds=%.3f ticks=%zu max_gap_ms=%.1f p99_gap_ms=%.1f gaps_over_16ms=%ld status=%s\n", seconds,
                    gaps_ms.size(), sorted.empty() ? 0.0 : sorted.back(), p99, static_cast<long>(over),
                    status ? status->text().toUtf8().constData() : "?");
        for (const auto& [at, length] : long_gaps) {
            std::printf("long gap at %.3f s: %.1f ms\n", at, length);
        }
        std::fflush(stdout);
        QCoreApplication::quit();
    });

    // Once the window has settled (shown, faded in), the installation starts.
    QTimer::singleShot(1500, &window, [&] {
        started = Clock::now();
        last_tick = started;
        measuring = true;
        window.download_and_install();
        ticker.start();
    });
    return QApplication::exec();
}
