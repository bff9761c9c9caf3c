#pragma once

#include "launcher_core.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace kelmora::gui {

// The window's worker thread: runs one download in the background and reports through three
// signals, which the window connects queued so that its receivers run on the GUI thread in the
// order of emission. Mode "update" installs the game client through the core, mode "minimap" a
// minimap pack; a mode this worker does not know ends the run at once without a signal. Nothing
// escapes the run: a failure becomes "❌ Download failed: {error}" and a false completion. Created
// on the GUI thread without a parent; a worker runs once. The core is borrowed: it must outlive
// the run.
class DownloadThread : public QThread
{
    Q_OBJECT

public:
    explicit DownloadThread(LauncherCore& launcher_core,
                            QString download_type = QStringLiteral("update"),
                            std::optional<QString> minimap_type = std::nullopt);
    ~DownloadThread() override;

    // Asks the run to end early (the window is closing): the download stops within about a
    // second, an installation at its next safe point (before the next archive entry at the
    // latest), and the run ends as a failure. Any thread.
    void request_stop() { stop_source_.request_stop(); }
    bool stop_requested() const { return stop_source_.stop_requested(); }

    // The progress callback of mode "update", on the run's thread: for a total above 0, prints
    // "Download progress: {done}/{total} = {p:.1f}%" and emits the percentage p and the status
    // "⬇️ Downloading: {p:.1f}%", the two only when the text or the whole percent differs from the
    // last emitted and, but for the call at the total, progress_interval has passed since then;
    // nothing for a total of 0 or less.
    void report_update_progress(std::int64_t done, std::int64_t total);

    // A download calls back for every piece of up to 8 KiB: from a fast server thousands of times
    // a second, more than the window can show, and each emission is work for the GUI thread. The
    // window hears of progress at most once per this interval.
    static constexpr std::chrono::milliseconds progress_interval{20};

    LauncherCore& launcher_core;
    const QString download_type;
    // In mode "minimap", the key of the pack.
    const std::optional<QString> minimap_type;

signals:
    // Progress in percent, 0 to 100 with its fraction.
    void progress_updated(double percent);
    void status_updated(const QString& text);
    // The run has ended: true on success. Emitted once, as the last signal of a run.
    void download_completed(bool success);

protected:
    void run() override;

private:
    void run_update();
    void run_minimap();
    // Runs work and reports its end: download_completed with its result, or the failure report
    // for whatever it throws.
    void finish_with(const std::function<bool()>& work);
    void report_failure(const QString& error);

    std::stop_source stop_source_;
    // Whether a download's progress goes on to the window: the text or the whole percent differs
    // from the last shown, and progress_interval has passed since then unless the download is at
    // its end. Notes it as shown. Run's thread only.
    bool show_progress(const std::string& text, int whole, bool at_end);

    // What the last progress signals showed, and when (run's thread only).
    std::string last_shown_text_;
    int last_shown_whole_ = -1;
    std::optional<std::chrono::steady_clock::time_point> last_shown_at_;
};

} // namespace kelmora::gui
