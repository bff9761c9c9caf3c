/*
 * Drives the whole launcher window through a Sandbox with its own directory, APPDATA folder and
 * environment, then checks what the player sees: title and controls, start-up log and timers,
 * progress bar, log scrolling, drag-to-move, fade-in, painting, keyboard focus and the footer's
 * service status. Most tests record an installed version first, so the window starts without the
 * first-run path. Tests where pixels or mouse input matter show the window and wait until it is
 * exposed. Widgets are found by object name through child<>, and pixel checks grab into ARGB32
 * images so transparency can be read.
 */
#include "gui_support.h"

#include "elided_label.h"

#include "support/console_capture.h"
#include "support/fixture_server.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelmora::gui::test {
namespace {

namespace fs = std::filesystem;
using kelmora::test::ConsoleCapture;
using kelmora::test::TempDir;
using kelmora::test::write_file;

// Every start-up log begins with these three lines, in this order.
const QStringList welcome_lines = {
    QStringLiteral("🎮 Welcome to Quillmarsh Launcher!"),
    QStringLiteral("✨ Modern Qt interface loaded successfully"),
    QStringLiteral("🔄 Automatic update checking will start in 2 seconds..."),
};
// The last line of the start-up log until the event loop has run.
const QString periodic_check_line = QStringLiteral("⏰ Automatic update checking enabled (every 2 hours)");
// A development build's launcher check, once the event loop runs.
const QString dev_self_update_line =
    QStringLiteral("ℹ️ Skipping launcher self-update in dev mode (not a packaged EXE).");

// Placing the window at a fixed spot gives drags and grabs a known starting point;
// qWaitForWindowExposed blocks until the window system reports the window on screen, which grabs
// and simulated mouse input need.
void show_and_wait(QWidget& window)
{
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

TEST(LauncherWindow, StartsReadyWithItsControlsInPlace)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();

    EXPECT_EQ(window->windowTitle(), "Quillmarsh Launcher");
    // Equal minimum and maximum sizes fix the window at 700 by 600, the size the artwork test
    // checks as well.
    EXPECT_EQ(window->minimumSize(), QSize(700, 600));
    EXPECT_EQ(window->maximumSize(), QSize(700, 600));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    // Opacity stays at 0 until the fade runs; see the fade-in test.
    EXPECT_EQ(window->windowOpacity(), 0.0) << "first shown fully transparent";

    EXPECT_EQ(status_line(*window)->text(), "🟢 Ready");
    EXPECT_TRUE(child<QProgressBar>(*window, "progress_bar")->isHidden());
    EXPECT_EQ(child<QPushButton>(*window, "config_btn")->text(), "⚙️ Config");
    EXPECT_EQ(child<QPushButton>(*window, "play_btn")->text(), "PLAY");
    const auto* download = child<QPushButton>(*window, "download_minimap_btn");
    EXPECT_EQ(download->text(), "Download Minimap");
    EXPECT_FALSE(download->isEnabled());

    const auto* combo = child<QComboBox>(*window, "minimap_combo");
    EXPECT_EQ(combo->currentText(), "Select Minimap...");
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) {
        entries << combo->itemText(i);
        // Every entry, the placeholder included, must carry centred alignment in its data.
        EXPECT_EQ(combo->itemData(i, Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    }
    EXPECT_EQ(entries, QStringList({"Select Minimap...", "With Markers", "Without Markers", "With Grid & POI"}));

    EXPECT_EQ(child<QLabel>(*window, "window_title")->text(), "Quillmarsh Launcher");
    EXPECT_EQ(child<QLabel>(*window, "muted")->text(), "v2.0.0");
    const auto* root = child<QWidget>(*window, "window_root");
    // FindDirectChildrenOnly picks the footer label that sits directly under the root, and no
    // deeper widget with the same name.
    const auto* online = root->findChild<QLabel*>(QStringLiteral("status"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(online->text(), "● Checking…") << "nothing is known of the game's services before their first answer";
    EXPECT_EQ(window->centralWidget(), root);
}

TEST(LauncherWindow, StartUpLogAndTheFirstRunRule)
{
    struct Case
    {
        const char* name;
        std::function<void(Sandbox&)> prepare;
        // The line after the three welcome lines, if any; {target} stands for %APPDATA%\Quillmarsh.
        std::optional<std::string> extra_line;
        // Where the core's installation directory ends up, relative to the sandbox, and whether
        // the settings file is there once the window stands.
        fs::path installation;
        bool settings_written;
    };
    // A recorded version means no first run and no extra line. A first run logs where the
    // installation directory was set. When APPDATA is a plain file, the folder cannot be made, so
    // a warning is logged, the core lands in Documents and no settings file is written there.
    const Case cases[] = {
        {"recorded version: no first run", [](Sandbox& s) { s.record_installed_version(); }, std::nullopt,
         "appdata/Quillmarsh", true},
        {"first run", [](Sandbox&) {}, "📁 Installation directory set to %APPDATA% location: {target}",
         "appdata/Quillmarsh", true},
        {"first run, APPDATA is a file",
         [](Sandbox& s) {
             // The core falls back to Documents; the window cannot create %APPDATA%\Quillmarsh.
             fs::remove_all(s.appdata());
             // A file in place of the APPDATA folder makes creating the folder beneath it fail.
             write_file(s.appdata(), "not a folder");
             fs::create_directories(s.dir / "home" / "Documents" / "Quillmarsh");
             // USERPROFILE points the Documents fallback into the sandbox, so nothing outside it
             // is touched.
             s.env.set("USERPROFILE", (s.dir / "home").string());
         },
         "⚠️ Failed to set default install directory: Could not create folder {target}: ",
         "home/Documents/Quillmarsh", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        c.prepare(sandbox);
        auto window = sandbox.open_window(true);

        const QStringList lines = log_lines(*window);
        // The three welcome lines plus the periodic-check line make at least 4.
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines.mid(0, 3), welcome_lines);
        EXPECT_EQ(lines.last(), periodic_check_line);
        if (c.extra_line) {
            // Welcome lines, the extra line and the periodic line make exactly 5.
            ASSERT_EQ(lines.size(), 5);
            const QString target = QString::fromStdString(sandbox.installation().string());
            // {target} becomes the sandbox's installation path; startsWith is used because the
            // warning goes on past its colon with the reason the folder could not be made.
            const QString expected = QString::fromStdString(*c.extra_line).replace("{target}", target);
            EXPECT_TRUE(lines[3].startsWith(expected)) << lines[3].toStdString();
        } else {
            EXPECT_EQ(lines.size(), 4);
        }
        // The first check comes once, 2000 ms after construction; the silent one every two hours.
        const auto* first_check = child<QTimer>(*window, "startup_update_check_timer");
        EXPECT_TRUE(first_check->isActive());
        EXPECT_TRUE(first_check->isSingleShot());
        EXPECT_EQ(first_check->interval(), 2000);
        const auto* periodic = child<QTimer>(*window, "update_check_timer");
        EXPECT_TRUE(periodic->isActive());
        EXPECT_FALSE(periodic->isSingleShot());
        // 7200000 ms is 2 hours.
        EXPECT_EQ(periodic->interval(), 7200000);
        // This comes after the checks on the start-up timer, since those read its armed state.
        disarm_startup_check(*window);
        const fs::path installation = sandbox.dir.path() / c.installation;
        EXPECT_EQ(window->core().kelmora_dir(), installation.string());
        // Whether the settings file exists under the resulting directory depends on the case:
        // present for the two first-run-capable cases, absent when APPDATA is a file.
        EXPECT_EQ(fs::exists(installation / "launcher_config.json"), c.settings_written);
    }
}

TEST(LauncherWindow, UpdateProgressShowsOrHidesTheBarAndPrintsTheValueAsReceived)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    auto* bar = child<QProgressBar>(*window, "progress_bar");

    struct Step
    {
        std::function<void(GamingLauncher&)> call;
        bool visible;
        int bar_value;
        const char* line;
    };
    // Values of 0 or less hide the bar and leave its last value (42 stays after 0). Positive
    // fractions reach the bar cut toward zero: 0.5 gives 0, 99.99 gives 99, 1e-05 gives 0. The
    // console line prints the number as passed, so 10.0 keeps its ".0" and 1e-05 keeps its
    // exponent form.
    const Step steps[] = {
        {[](GamingLauncher& w) { w.update_progress(42); }, true, 42, "Progress updated: 42%"},
        {[](GamingLauncher& w) { w.update_progress(0); }, false, 42, "Progress hidden"},
        {[](GamingLauncher& w) { w.update_progress(0.5); }, true, 0, "Progress updated: 0.5%"},
        {[](GamingLauncher& w) { w.update_progress(-1); }, false, 0, "Progress hidden"},
        {[](GamingLauncher& w) { w.update_progress(100); }, true, 100, "Progress updated: 100%"},
        {[](GamingLauncher& w) { w.update_progress(0.0); }, false, 100, "Progress hidden"},
        {[](GamingLauncher& w) { w.update_progress(10.0); }, true, 10, "Progress updated: 10.0%"},
        {[](GamingLauncher& w) { w.update_progress(99.99); }, true, 99, "Progress updated: 99.99%"},
        {[](GamingLauncher& w) { w.update_progress(1e-05); }, true, 0, "Progress updated: 1e-05%"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].line + std::string(" at step ") + std::to_string(i));
        // A new capture per step means each step's output is compared on its own and must be
        // exactly one line.
        ConsoleCapture console;
        steps[i].call(*window);
        // The window is never shown here, so visibility is read through isHidden rather than
        // isVisible.
        EXPECT_EQ(!bar->isHidden(), steps[i].visible);
        EXPECT_EQ(bar->value(), steps[i].bar_value);
        // The bar's text always follows its integer value with a percent sign, whatever fraction
        // was passed.
        EXPECT_EQ(bar->text(), QString::number(steps[i].bar_value) + "%");
        EXPECT_EQ(console.lines(), std::vector<std::string>{steps[i].line});
    }
}

TEST(LauncherWindow, LogShowsMessagesAsPlainTextAndStaysScrolledToTheNewestLine)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    auto* log = child<QTextEdit>(*window, "log_text");

    // Markup and an ampersand must come back literally, so the log treats messages as plain text
    // and not as HTML.
    window->log_message(QStringLiteral("Installation error: <b>404</b> & <img src=x>"));
    EXPECT_EQ(log_lines(*window).last(), "Installation error: <b>404</b> & <img src=x>");

    for (int i = 0; i < 60; ++i) {
        window->log_message(QStringLiteral("line %1").arg(i));
        // processEvents lets the layout and the scroll bar catch up before checking that the view
        // rests at the end.
        QCoreApplication::processEvents();
        ASSERT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum()) << "after line " << i;
    }
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    // 4 start-up lines, 1 dev-mode line logged once the event loop ran, 1 markup line and 60
    // numbered lines.
    EXPECT_EQ(log_lines(*window).size(), 4 + 1 + 1 + 60);
    EXPECT_EQ(log_lines(*window).last(), "line 59");

    // The layout can still grow after a line was added (a taller fallback font once drawn): the
    // log keeps showing its end, until the player scrolls away from it.
    QScrollBar* scroll = log->verticalScrollBar();
    // The document grows taller without a new line: the default font grows by 4 px, or becomes 16
    // px when its size is set in points and pixelSize reports -1.
    const auto grow_layout = [&] {
        QFont font = log->document()->defaultFont();
        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 4 : 16);
        log->document()->setDefaultFont(font);
        QCoreApplication::processEvents();
    };
    const int before = scroll->maximum();
    grow_layout();
    // If the growth did not raise the maximum, the following checks would prove nothing, so this
    // must hold first.
    ASSERT_GT(scroll->maximum(), before);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    // Scrolling to the top stands for the player leaving the end; after that, further growth must
    // not pull the view back.
    scroll->triggerAction(QAbstractSlider::SliderToMinimum);
    grow_layout();
    EXPECT_EQ(scroll->value(), 0);
    // A new line brings the view back to the end even after the player scrolled away.
    window->log_message(QStringLiteral("one more"));
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_EQ(log_lines(*window).size(), 4 + 1 + 1 + 60 + 1);
    EXPECT_EQ(log_lines(*window).last(), "one more");

    // The status line shows tags literally too; its text format is fixed to plain text.
    window->update_status(QStringLiteral("❌ <i>failed</i>"));
    EXPECT_EQ(status_line(*window)->text(), "❌ <i>failed</i>");
    EXPECT_EQ(status_line(*window)->textFormat(), Qt::PlainText);
}

// Presses `button` at `at` (window coordinates), moves the cursor by (40, 25) in two steps and
// releases it, all through the window system as a real mouse would. Returns how far the window moved.
QPoint drag(QWidget& window, QPoint at, Qt::MouseButton button)
{
    // Events go through the QWindow handle, as a real mouse's would. Each move is computed from
    // the global grab point, because the window itself moves during the drag and window-local
    // coordinates shift with it.
    QWindow* handle = window.windowHandle();
    const QPoint start = window.pos();
    const QPoint grab_global = window.mapToGlobal(at);
    QTest::mousePress(handle, button, {}, at);
    for (const QPoint step : {QPoint(20, 10), QPoint(40, 25)}) {
        QTest::mouseMove(handle, handle->mapFromGlobal(grab_global + step));
    }
    const QPoint end_global = grab_global + QPoint(40, 25);
    // The release happens at the final global point, mapped into the window's possibly moved
    // position.
    QTest::mouseRelease(handle, button, {}, handle->mapFromGlobal(end_global));
    if (window.pos() != start) {
        // Once the window has moved, the grab point must sit at the same window-local spot,
        // meaning the window moved by exactly the cursor's (40, 25).
        EXPECT_EQ(window.mapFromGlobal(end_global), at) << "the grab point stays under the cursor";
    }
    return window.pos() - start;
}

QPoint centre_of(QWidget& window, const QWidget* widget)
{
    // Maps the widget's centre into the window's coordinates, which stay the same however the
    // window moves.
    return widget->mapTo(&window, widget->rect().center());
}

TEST(LauncherWindow, LeftDragOnLabelsAndEmptyPanelMovesTheWindowButNotOnControls)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    // A value of 50 shows the progress bar, so it can serve as a drag target below.
    window->update_progress(50);
    show_and_wait(*window);

    struct Place
    {
        const char* name;
        std::function<QPoint(GamingLauncher&)> point;
        bool left_drag_moves;
    };
    const auto label_with_text = [](GamingLauncher& w, const QString& text) {
        for (auto* label : w.findChildren<QLabel*>()) {
            if (label->text() == text) {
                return centre_of(w, label);
            }
        }
        // A label that cannot be found fails the test and gives (0, 0).
        ADD_FAILURE() << "no label " << text.toStdString();
        return QPoint();
    };
    const Place places[] = {
        {"title label", [&](GamingLauncher& w) { return centre_of(w, child<QLabel>(w, "window_title")); }, true},
        {"title bar icon place",
         [&](GamingLauncher& w) { return child<QWidget>(w, "title_bar")->mapTo(&w, QPoint(20, 18)); }, true},
        {"logo",
         [&](GamingLauncher& w) {
             const auto* title = child<QWidget>(w, "title_bar");
             const auto* card = child<QWidget>(w, "card");
             // x = 350 is the middle of the 700-pixel window; y lies halfway between the title
             // bar's bottom and the card's top.
             return QPoint(350, (title->mapTo(&w, QPoint(0, title->height())).y() + card->mapTo(&w, QPoint()).y()) / 2);
         },
         true},
        {"status line", [&](GamingLauncher& w) { return centre_of(w, status_line(w)); }, true},
        {"footer version", [&](GamingLauncher& w) { return label_with_text(w, "v2.0.0"); }, true},
        {"empty area of the card",
         [&](GamingLauncher& w) {
             const auto* card = child<QWidget>(w, "card");
             // 10 pixels inside the card's left edge at half its height, a spot taken as free of
             // controls.
             return card->mapTo(&w, QPoint(10, card->height() / 2));
         },
         true},
        {"panel margin", [&](GamingLauncher&) { return QPoint(10, 300); }, true},
        {"disabled Download Minimap",
         [&](GamingLauncher& w) { return centre_of(w, child<QWidget>(w, "download_minimap_btn")); }, false},
        {"progress bar", [&](GamingLauncher& w) { return centre_of(w, child<QWidget>(w, "progress_bar")); }, false},
        {"PLAY", [&](GamingLauncher& w) { return centre_of(w, child<QWidget>(w, "play_btn")); }, false},
        {"Config", [&](GamingLauncher& w) { return centre_of(w, child<QWidget>(w, "config_btn")); }, false},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        const QPoint at = place.point(*window);
        // Each place is tried first with the right button, then the left; points are recomputed in
        // window coordinates, so earlier moves of the window do not shift them.
        EXPECT_EQ(drag(*window, at, Qt::RightButton), QPoint()) << "a right button never moves the window";
        EXPECT_EQ(drag(*window, at, Qt::LeftButton), place.left_drag_moves ? QPoint(40, 25) : QPoint());
    }

    // A move with no button held moves nothing, even right after a drag.
    const QPoint start = window->pos();
    // Bare moves right after the last drag must not carry the window along.
    QTest::mouseMove(window->windowHandle(), QPoint(10, 300));
    QTest::mouseMove(window->windowHandle(), QPoint(60, 330));
    EXPECT_EQ(window->pos(), start);
}

TEST(LauncherWindow, TitleBarButtonsMinimiseAndClose)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);

    auto* minimise = child<QPushButton>(*window, "win_btn");
    EXPECT_EQ(minimise->text(), "–");
    QTest::mouseClick(minimise, Qt::LeftButton);
    EXPECT_TRUE(window->isMinimized());

    // The window is restored before the close button is tried; the close check only tests that the
    // window is hidden.
    window->showNormal();
    auto* close = child<QPushButton>(*window, "win_btn_close");
    EXPECT_EQ(close->text(), "✕");
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

// Notes the window's first frame: the first paint of its panel, with the opacity and whether the
// fade was running by then.
class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget& panel, const QPropertyAnimation& fade, QStringList& events) : fade_(fade), events_(events)
    {
        // Watching the panel means the first paint of the window's content is the one seen.
        panel.installEventFilter(this);
    }

    // Only the first Paint event is noted; the references to the fade and to events must outlive
    // this filter, which holds in the test because they are declared before it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // static_cast is fine here because only the panel widget is ever watched.
            const auto* window = static_cast<QWidget*>(watched)->window();
            events_ << QStringLiteral("first frame at opacity %1, fade %2")
                           .arg(window->windowOpacity())
                           .arg(fade_.state() == QAbstractAnimation::Running ? "running" : "not running");
        }
        // The event is passed on, so painting is never blocked.
        return QObject::eventFilter(watched, event);
    }

private:
    const QPropertyAnimation& fade_;
    QStringList& events_;
    bool seen_ = false;
};

// The fade (one second, 0 to 1, InOutQuad) starts once the first frame is on screen, however late
// the window gets there: that frame is drawn fully transparent before the fade runs, and the fade
// then ends at full opacity.
TEST(LauncherWindow, FadesInToFullOpacityOnceItsFirstFrameIsOnScreen)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    EXPECT_EQ(window->windowOpacity(), 0.0);
    // findChild with no name takes the first QPropertyAnimation under the window, which the test
    // takes to be the fade.
    auto* fade = window->findChild<QPropertyAnimation*>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->propertyName(), "windowOpacity");
    EXPECT_EQ(fade->duration(), 1000);
    EXPECT_EQ(fade->startValue(), QVariant(0.0));
    EXPECT_EQ(fade->endValue(), QVariant(1.0));
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
    QStringList events;
    // Marks the moment the fade enters Running in the same list as the first-frame note, so their
    // order proves which came first.
    QObject::connect(fade, &QAbstractAnimation::stateChanged, [&](QAbstractAnimation::State now) {
        if (now == QAbstractAnimation::Running) {
            events << QStringLiteral("fade starts");
        }
    });
    const FirstFrame first_frame(*child<QWidget>(*window, "window_root"), *fade, events);

    // The window reaches the screen late, as on a loaded machine: the event loop turns a while
    // before it is shown. Whatever that while, nothing may start the fade yet.
    QTest::qWait(300);
    // After 300 ms of event processing without being shown, the fade has still not started.
    EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped);
    show_and_wait(*window);
    // Waits for up to 10 s for opacity to reach exactly 1.0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 10000));
    // Opacity 0 prints as "0", so the first frame was drawn fully transparent before the fade
    // began.
    EXPECT_EQ(events, QStringList({"first frame at opacity 0, fade not running", "fade starts"}));
}

// The window as painted, with transparency: what lies outside the rounded panel stays see-through.
QImage painted(QWidget& window)
{
    // Grabbing keeps alpha, and converting to ARGB32 lets qAlpha read it.
    return window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(LauncherWindow, PaintsTheArtworkInsideTheRoundedPanelOnly)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    const QImage image = painted(*window);

    // The four corner pixels of the 700 by 600 window lie outside the rounded panel and must be
    // fully transparent.
    for (const QPoint corner : {QPoint(0, 0), QPoint(699, 0), QPoint(0, 599), QPoint(699, 599)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    // Above the title bar only the artwork lies: there the panel is the picture itself.
    const QImage artwork(resource_path({"images", "background-artwork.png"}));
    ASSERT_EQ(artwork.size(), QSize(700, 600));
    for (const QPoint spot : {QPoint(350, 10), QPoint(100, 12), QPoint(600, 8)}) {
        // The artwork has the window's own size, and these pixels must equal it pixel for pixel
        // with alpha forced opaque, so the picture is drawn unscaled at the panel's origin.
        EXPECT_EQ(image.pixel(spot), artwork.pixel(spot) | 0xff000000u) << spot.x() << "," << spot.y();
    }
    // Both sides of the panel's edge, away from the corners.
    EXPECT_EQ(qAlpha(image.pixel(0, 300)), 255);
    EXPECT_EQ(qAlpha(image.pixel(349, 0)), 255);
}

TEST(LauncherWindow, OpensWithoutItsPicturesAndSaysSoOnlyForAnUnreadableLogo)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> file_content; // no value: the files are missing
        std::vector<std::string> console;
    };
    // Missing files print nothing to the console; unreadable files print exactly one line starting
    // with "Image load issue: ".
    const Case cases[] = {
        {"missing pictures", std::nullopt, {}},
        {"unreadable pictures", "not a picture", {"Image load issue: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.record_installed_version();
        TempDir resources;
        if (c.file_content) {
            write_file(resources / "images" / "background-artwork.png", *c.file_content);
            write_file(resources / "images" / "logo-universal.png", *c.file_content);
        }
        ResourceBase base(resources.path());
        // The capture starts before the window opens, so messages printed while the pictures load
        // are caught.
        ConsoleCapture console;
        auto window = sandbox.open_window();
        show_and_wait(*window);

        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), c.console.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 equals 0 only when the line starts with the expected prefix.
            EXPECT_EQ(lines[i].rfind(c.console[i], 0), 0u) << lines[i];
        }
        int pictures = 0;
        for (const auto* label : window->findChildren<QLabel*>()) {
            pictures += label->pixmap().isNull() ? 0 : 1;
        }
        EXPECT_EQ(pictures, 0) << "no icon and no logo";
        // The title bar's first label is the icon's place; it keeps its 22 by 22 size even without
        // a picture.
        const auto* icon_place = child<QWidget>(*window, "title_bar")->findChildren<QLabel*>().value(0);
        ASSERT_NE(icon_place, nullptr);
        EXPECT_EQ(icon_place->size(), QSize(22, 22));
        // Without artwork, this spot above the title bar shows the theme's plain background
        // colour.
        EXPECT_EQ(painted(*window).pixel(350, 10), qRgb(0x0e, 0x11, 0x16)) << "the theme's plain colour";
        // The shown window's log holds the welcome lines, the periodic-check line and the dev-mode
        // line, with no picture message.
        EXPECT_EQ(log_lines(*window), welcome_lines + QStringList({periodic_check_line, dev_self_update_line}));
    }
}

TEST(LauncherWindow, DropDownShowsItsArrow)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    auto* combo = child<QComboBox>(*window, "minimap_combo");
    const QImage image = combo->grab().toImage();

    // The arrow is light cyan (#7df9ff) on the drop-down's dark background, near its right end.
    int arrow_pixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Only the rightmost 40 columns are scanned; a pixel counts as arrow when red is over 90
        // and green and blue are both over 200, and at least 30 such pixels must be found.
        for (int x = image.width() - 40; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            arrow_pixels += (colour.red() > 90 && colour.green() > 200 && colour.blue() > 200) ? 1 : 0;
        }
    }
    EXPECT_GE(arrow_pixels, 30);
}

// The log's scroll bar in the theme: a dark track without arrow buttons, and a handle in the
// theme's cyan; nothing of the style's own light grey.
TEST(LauncherWindow, LogScrollBarIsDarkWithACyanHandleAndNoArrows)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    // 40 lines give the log's scroll bar a range before the window is shown.
    for (int i = 0; i < 40; ++i) {
        window->log_message(QStringLiteral("line %1").arg(i));
    }
    show_and_wait(*window);
    const QScrollBar* scroll = child<QTextEdit>(*window, "log_text")->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    ASSERT_EQ(scroll->value(), scroll->maximum()) << "the handle rests at the bottom";
    const QImage image = painted(*window);
    // The scroll bar's rectangle in window coordinates, so it can be read from the window's grab.
    const QRect bar(scroll->mapTo(window.get(), QPoint()), scroll->size());

    int greyish = 0;
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
        for (int x = bar.left(); x <= bar.right(); ++x) {
            // A pixel counts as grey or light when its red is 40 or more; both the dark track and
            // the handle must keep red below that everywhere.
            greyish += QColor(image.pixel(x, y)).red() >= 40 ? 1 : 0;
        }
    }
    EXPECT_EQ(greyish, 0) << "light or grey pixels in the scroll bar";
    // Where an arrow button would be, the track; near the bottom, the handle.
    const QColor track(image.pixel(bar.center().x(), bar.top() + 10));
    EXPECT_LT(std::max({track.red(), track.green(), track.blue()}), 50) << track.name().toStdString();
    // With the view at its end, the handle rests at the bottom, so 14 pixels above the bar's
    // bottom lies inside it.
    const QColor handle(image.pixel(bar.center().x(), bar.bottom() - 14));
    EXPECT_TRUE(handle.green() > 90 && handle.blue() > 100) << handle.name().toStdString();
}

// The drop-down's popup is dark to its edges, above its first entry and below its last too, and
// see-through outside its rounded corners.
TEST(LauncherWindow, DropDownPopupIsDarkToItsRoundedEdges)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    auto* combo = child<QComboBox>(*window, "minimap_combo");
    combo->showPopup();
    // The popup's top-level window holds the view and its frame, so its grab covers the rounded
    // edges.
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    const QImage image = popup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();

    // Points 2 pixels in from the middle of each edge, above the first entry and below the last,
    // must be opaque and dark, with lightness under 60.
    for (const QPoint edge : {QPoint(w / 2, 2), QPoint(w / 2, h - 3), QPoint(2, h / 2), QPoint(w - 3, h / 2)}) {
        const QRgb pixel = image.pixel(edge);
        EXPECT_EQ(qAlpha(pixel), 255) << edge.x() << "," << edge.y();
        EXPECT_LT(QColor(pixel).lightness(), 60)
            << edge.x() << "," << edge.y() << " " << QColor(pixel).name().toStdString();
    }
    for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    // The popup is closed again before the window is destroyed.
    combo->hidePopup();
}

// The percentage reads on both parts of the bar: light over the dark track, dark over the cyan
// filled part.
TEST(LauncherWindow, ProgressTextIsLightOnTheTrackAndDarkOnTheFilledPart)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    const auto* bar = child<QProgressBar>(*window, "progress_bar");

    struct Case
    {
        int percent;
        bool over_filled_part;
    };
    // At 10% the bar's centre lies over the empty track, so light text must appear there (some
    // lightness over 200); at 90% it lies over the filled part, so dark text must appear (some
    // lightness under 80).
    for (const Case c : {Case{10, false}, Case{90, true}}) {
        SCOPED_TRACE(c.percent);
        window->update_progress(c.percent);
        // The bar must be shown and laid out wider than 100 pixels before its pixels mean
        // anything.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->width() > 100; }, 10000));
        const QImage image = painted(*window);
        const QPoint centre = bar->mapTo(window.get(), bar->rect().center());
        int lightest = 0;
        int darkest = 255;
        // A 29 by 11 pixel area around the bar's centre, where the percentage text sits.
        for (int y = centre.y() - 5; y <= centre.y() + 5; ++y) {
            for (int x = centre.x() - 14; x <= centre.x() + 14; ++x) {
                const int lightness = QColor(image.pixel(x, y)).lightness();
                lightest = std::max(lightest, lightness);
                darkest = std::min(darkest, lightness);
            }
        }
        if (c.over_filled_part) {
            EXPECT_LT(darkest, 80) << "no dark text on the filled part";
        } else {
            EXPECT_GT(lightest, 200) << "no light text on the track";
        }
    }
}

// The status line shows each state in its colour: errors in the theme's red, warnings in its amber,
// everything else in its green. A text wider than the line ends with "…" and is whole in the
// tooltip; text() keeps it whole.
TEST(LauncherWindow, StatusLineShowsErrorsAndWarningsInTheirColoursAndLongTextsWholeInTheTooltip)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    ElidedLabel* status = qobject_cast<ElidedLabel*>(status_line(*window));
    ASSERT_NE(status, nullptr);

    // A reason of well over 200 characters, far wider than the status line.
    const QString long_reason = QStringLiteral("❌ Download failed: Failed to download the update: ") +
                                QString(QStringLiteral("timed out after 30 s connecting to http://127.0.0.1:1/")) +
                                QString(200, QLatin1Char('x'));
    struct Row
    {
        QString text;
        QColor colour;
        bool elided;
    };
    // Texts starting with ✅ or 🟢 show in green, ❌ in red, ⚠️ in amber; only the long reason is
    // elided.
    const Row rows[] = {
        {QStringLiteral("✅ Up to date"), QColor(0x39, 0xff, 0xb0), false},
        {QStringLiteral("❌ Minimap download failed"), QColor(0xff, 0x5c, 0x6c), false},
        {QStringLiteral("⚠️ Update check error"), QColor(0xff, 0xc2, 0x4b), false},
        {long_reason, QColor(0xff, 0x5c, 0x6c), true},
        {QStringLiteral("🟢 Ready"), QColor(0x39, 0xff, 0xb0), false},
    };
    const QRect card_before = child<QWidget>(*window, "card")->geometry();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        window->update_status(row.text);
        EXPECT_EQ(status->text(), row.text);
        EXPECT_EQ(status->palette().color(QPalette::WindowText), row.colour);
        EXPECT_EQ(status->elided(), row.elided);
        // The tooltip is empty unless the text is elided; then it holds the whole text.
        EXPECT_EQ(status->toolTip(), row.elided ? row.text : QString());
        QCoreApplication::processEvents();
        // The card's geometry after the layout has settled must equal its geometry before any
        // status change.
        EXPECT_EQ(child<QWidget>(*window, "card")->geometry(), card_before) << "a long text never widens the card";
    }
}

// The progress bar's place is kept while it is hidden: showing it moves nothing, and the card keeps
// clear of the logo.
TEST(LauncherWindow, ShowingTheProgressBarMovesNothing)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    // Processes events first, so pending layout changes are applied before the four geometries are
    // read.
    const auto geometries = [&] {
        QCoreApplication::processEvents();
        std::vector<QRect> rects;
        for (const char* name : {"card", "config_btn", "play_btn", "log_text"}) {
            rects.push_back(child<QWidget>(*window, name)->geometry());
        }
        return rects;
    };
    const auto hidden = geometries();
    window->update_progress(37.5);
    EXPECT_EQ(geometries(), hidden);
    // A value of 0 hides the bar again, and that must move nothing either.
    window->update_progress(0);
    EXPECT_EQ(geometries(), hidden);
    window->update_progress(37.5);
    const QWidget* card = child<QWidget>(*window, "card");
    const QLabel* logo =
        card->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).value(0); // the first
    ASSERT_NE(logo, nullptr);
    ASSERT_FALSE(logo->pixmap().isNull());
    EXPECT_LT(logo->geometry().bottom(), card->geometry().top());
    // With the bar showing, the logo label must still be at least as tall as its picture.
    EXPECT_GE(logo->height(), logo->pixmap().height()) << "the logo is shown whole, with the bar";
}

// The keyboard: PLAY has the focus first and Tab goes from it through the controls to the title
// bar's buttons, the close button last; each control looks different with the focus; Enter clicks
// the focused button.
TEST(LauncherWindow, KeyboardFocusStartsOnPlayIsVisibleOnEveryControlAndEnterClicks)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    // The client file is placed and found before the window is shown, so PLAY has something to
    // launch at the end.
    sandbox.place_client_executable();
    auto window = sandbox.open_window();
    ASSERT_TRUE(wait_for_client_presence(*window));
    show_and_wait(*window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Choosing a real entry enables the download button; while disabled it would be skipped by
    // Tab.
    child<QComboBox>(*window, "minimap_combo")->setCurrentIndex(1); // "Download Minimap" takes the focus then

    const QStringList order = {"play_btn", "config_btn", "minimap_combo", "download_minimap_btn",
                               "log_text", "win_btn",    "win_btn_close"};
    QStringList visited;
    // Each turn notes the focused widget's name and then presses Tab on it, seven times, once per
    // name in order.
    for (int i = 0; i < order.size(); ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        visited << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, order);

    for (const QString& name : order) {
        SCOPED_TRACE(name.toStdString());
        QWidget* control = child<QWidget>(*window, name.toLatin1().constData());
        // Focus is moved to the window first, so the "unfocused" grab shows the control without
        // focus.
        window->setFocus();
        QCoreApplication::processEvents();
        const QImage unfocused = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        // The two grabs must differ, so the focus is visible on every control.
        EXPECT_NE(control->grab().toImage(), unfocused) << "the focus shows";
    }

    QWidget* play = child<QWidget>(*window, "play_btn");
    play->setFocus(Qt::TabFocusReason);
    // Return on the focused PLAY button clicks it, which sets the launching status.
    QTest::keyClick(play, Qt::Key_Return);
    EXPECT_EQ(status_line(*window)->text(), "🚀 Launching Kelmora...");
    // Waits for up to 20 s until running(BusyState::idle) turns false.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->jobs().running(BusyState::idle); }, 20000));
}

// The footer tells what the game's services answered: a count of players, online without a count,
// or offline; in green or a muted red, with the time of the answer in its tooltip.
TEST(LauncherWindow, FooterShowsWhatTheGameServicesAnswered)
{
    struct Row
    {
        const char* name;
        std::function<void(kelmora::test::FixtureServer&)> serve;
        bool server_up;
        QString text;
        QColor colour;
        QString tooltip_start;
    };
    // A JSON count gives "Online · N players", singular for 1; a page without a count gives plain
    // "Online"; no answer gives "Offline" in muted red; the tooltip tells whether and when the
    // services answered.
    const Row rows[] = {
        {"a count", [](auto& s) { s.serve("/api/online", R"({"online": 57})", "application/json"); }, true,
         QStringLiteral("● Online · 57 players"), QColor(0x39, 0xff, 0xb0),
         QStringLiteral("The game's services answered at ")},
        {"one player", [](auto& s) { s.serve("/api/online", R"({"online": 1})", "application/json"); }, true,
         QStringLiteral("● Online · 1 player"), QColor(0x39, 0xff, 0xb0),
         QStringLiteral("The game's services answered at ")},
        {"pages without a count", [](auto& s) { s.serve("/", "<html>Welcome</html>", "text/html"); }, true,
         QStringLiteral("● Online"), QColor(0x39, 0xff, 0xb0), QStringLiteral("The game's services answered at ")},
        {"no server", [](auto&) {}, false, QStringLiteral("● Offline"), QColor(0xc7, 0x7a, 0x82),
         QStringLiteral("The game's services did not answer at ")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        sandbox.record_installed_version();
        kelmora::test::FixtureServer server;
        row.serve(server);
        CoreOptions options = sandbox.options();
        // A port where nothing listens stands for the site that is down.
        options.deployment.game_website_url = row.server_up ? server.url("") : "http://127.0.0.1:1";
        // The window is built straight from the altered options so the website address can point
        // at the fixture server or the dead port.
        auto window = std::make_unique<GamingLauncher>(options);
        disarm_startup_check(*window);
        RecordingPrompts::install(*window);
        const auto* footer =
            window->centralWidget()->findChild<QLabel*>(QStringLiteral("status"), Qt::FindDirectChildrenOnly);
        ASSERT_NE(footer, nullptr);
        // The check is started by hand, and the test waits up to 60 s for the footer to leave its
        // "● Checking" text.
        window->check_game_services();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !footer->text().startsWith(QStringLiteral("● Checking")); }, 60000));
        EXPECT_EQ(footer->text(), row.text);
        // Polishing applies the style sheet, so the palette holds the state's colour before it is
        // read.
        footer->ensurePolished();
        EXPECT_EQ(footer->palette().color(QPalette::WindowText), row.colour);
        EXPECT_TRUE(footer->toolTip().startsWith(row.tooltip_start)) << footer->toolTip().toStdString();
        // The tooltip must end with a time as two digits, a colon and two digits.
        const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d$"));
        EXPECT_TRUE(time.match(footer->toolTip()).hasMatch());
    }
}

// However many lines the log holds, showing its newest one it never shows its top line cut in half:
// the line at the top edge of its view begins at that edge or below it.
TEST(LauncherWindow, TheLogNeverShowsItsTopLineCutInHalf)
{
    Sandbox sandbox;
    sandbox.record_installed_version();
    auto window = sandbox.open_window();
    show_and_wait(*window);
    auto* log = child<QTextEdit>(*window, "log_text");
    // Lines of different lengths, one long enough to wrap, are repeated so the top edge meets many
    // different line positions.
    const QStringList lines = {
        QStringLiteral("🔍 Checking for Kelmora game updates..."),
        QStringLiteral("📋 Current version: 13.40"),
        QStringLiteral("❌ Failed to check for updates (no release info): Could not resolve host: api.github.com "
                       "(https://api.github.com/repos/quillmarsh/kelmora-launcher-config/releases/latest)"),
        QStringLiteral("plain text without a sign"),
    };
    // After each of 16 additions, the view must rest at its end and the top line must start inside
    // it.
    for (int i = 0; i < 16; ++i) {
        window->log_message(lines[i % lines.size()]);
        QCoreApplication::processEvents();
        SCOPED_TRACE(i);
        const int top = log->verticalScrollBar()->value();
        ASSERT_EQ(top, log->verticalScrollBar()->maximum());
        // A point near the viewport's top-left corner finds the text line shown at the top edge.
        const QTextCursor cursor = log->cursorForPosition(QPoint(4, 1));
        const QTextBlock block = cursor.block();
        const QTextLine line = block.layout()->lineForTextPosition(cursor.positionInBlock());
        ASSERT_TRUE(line.isValid());
        // The line's top in document coordinates is its block's top plus the line's offset inside
        // the block; it must lie at or below the scroll value, allowing 0.01 for rounding.
        const double line_top = log->document()->documentLayout()->blockBoundingRect(block).top() + line.rect().top();
        EXPECT_GE(line_top, top - 0.01);
    }
}

} // namespace
} // namespace kelmora::gui::test
