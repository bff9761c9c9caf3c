#include "launcher_layout.h"

#include "activity_log.h"
#include "centered_combo_box.h"
#include "drag_container.h"
#include "drop_shadow.h"
#include "elided_label.h"
#include "title_bar.h"
#include "two_tone_progress_bar.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kelmora::gui {

void set_up_launcher_frame(QMainWindow& window)
{
    window.setWindowTitle(QStringLiteral("Quillmarsh Launcher"));
    window.setFixedSize(700, 600);
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    // Everything outside the rounded panel is see-through.
    window.setAttribute(Qt::WA_TranslucentBackground);
}

LauncherWidgets build_launcher_widgets(QMainWindow& window, const QString& launcher_version)
{
    LauncherWidgets widgets;

    auto* root = new DragContainer(&window);
    root->setObjectName(QStringLiteral("window_root"));
    root->setAttribute(Qt::WA_StyledBackground);
    root->setAutoFillBackground(true);
    window.setCentralWidget(root);

    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(24, 24, 24, 24);
    root_layout->setSpacing(18);

    widgets.title_bar = new TitleBar(&window);
    root_layout->addWidget(widgets.title_bar);

    widgets.logo_label = new QLabel;
    widgets.logo_label->setAlignment(Qt::AlignHCenter);
    widgets.logo_label->setMinimumHeight(90);
    root_layout->addWidget(widgets.logo_label);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setGraphicsEffect(shadow(48, QColor(0, 0, 0, 190), QPoint(0, 18)));
    auto* card_layout = new QVBoxLayout(card);
    // The card keeps the progress bar's place at all times (below); its spacing and its top and
    // bottom margins are that much tighter, so the logo above keeps its full height.
    card_layout->setContentsMargins(28, 20, 28, 20);
    card_layout->setSpacing(10);
    root_layout->addWidget(card, 1);

    widgets.progress_bar = new TwoToneProgressBar;
    widgets.progress_bar->setObjectName(QStringLiteral("progress_bar"));
    widgets.progress_bar->setFormat(QStringLiteral("%p%"));
    widgets.progress_bar->setRange(0, 100);
    widgets.progress_bar->setMinimumHeight(28);
    // The bar's place is kept while it is hidden: the card does not grow over the logo when it
    // appears, and nothing below it moves.
    QSizePolicy keep_place = widgets.progress_bar->sizePolicy();
    keep_place.setRetainSizeWhenHidden(true);
    widgets.progress_bar->setSizePolicy(keep_place);
    widgets.progress_bar->hide();
    card_layout->addWidget(widgets.progress_bar);

    auto* top_row = new QHBoxLayout;
    top_row->setSpacing(20);
    widgets.config_btn = new QPushButton(QStringLiteral("⚙️ Config"));
    widgets.config_btn->setObjectName(QStringLiteral("config_btn"));
    top_row->addWidget(widgets.config_btn);
    top_row->addStretch(3);
    widgets.minimap_combo = new CenteredComboBox;
    widgets.minimap_combo->setObjectName(QStringLiteral("minimap_combo"));
    widgets.minimap_combo->addItems({QStringLiteral("Select Minimap..."), QStringLiteral("With Markers"),
                                     QStringLiteral("Without Markers"), QStringLiteral("With Grid & POI")});
    top_row->addWidget(widgets.minimap_combo, 0, Qt::AlignCenter);
    top_row->addStretch(2);
    widgets.download_minimap_btn = new QPushButton(QStringLiteral("Download Minimap"));
    widgets.download_minimap_btn->setObjectName(QStringLiteral("download_minimap_btn"));
    // Enabled once a pack has been chosen.
    widgets.download_minimap_btn->setEnabled(false);
    top_row->addWidget(widgets.download_minimap_btn);
    card_layout->addLayout(top_row);

    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(32);
    action_row->setContentsMargins(0, 10, 0, 0);
    widgets.play_btn = new QPushButton(QStringLiteral("PLAY"));
    widgets.play_btn->setObjectName(QStringLiteral("play_btn"));
    widgets.play_btn->setMinimumHeight(72);
    widgets.play_btn->setMinimumWidth(200);
    widgets.play_glow = shadow(26, QColor(0, 200, 255, 160), QPoint(0, 10));
    widgets.play_btn->setGraphicsEffect(widgets.play_glow);
    action_row->addWidget(widgets.play_btn, 1, Qt::AlignHCenter);
    card_layout->addLayout(action_row);

    // A long text ends with "…" and shows whole in the tooltip, instead of widening the card.
    widgets.status_label = new ElidedLabel(QStringLiteral("🟢 Ready"));
    widgets.status_label->setObjectName(QStringLiteral("status"));
    // Status texts can carry error messages from outside: never read them as markup.
    widgets.status_label->setTextFormat(Qt::PlainText);
    widgets.status_label->setAlignment(Qt::AlignCenter);
    card_layout->addWidget(widgets.status_label);

    // Showing its end, the log never shows its top line cut in half.
    widgets.log_text = new ActivityLog;
    widgets.log_text->setObjectName(QStringLiteral("log_text"));
    widgets.log_text->setMaximumHeight(100);
    // The card is full while the progress bar shows: the log keeps room for four lines and a half.
    widgets.log_text->setMinimumHeight(68);
    widgets.log_text->setReadOnly(true);
    // The log's scroll bar is always there (it would show within the first minute anyway): it never
    // appears later and narrows the text, which would lay every line out again on the GUI thread
    // (costly with colour emoji in each line), typically just as an installation starts and the
    // progress bar takes some of the log's height.
    widgets.log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    card_layout->addWidget(widgets.log_text);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(4, 8, 4, 0);
    widgets.version_label = new QLabel(QStringLiteral("v") + launcher_version);
    widgets.version_label->setObjectName(QStringLiteral("muted"));
    footer->addWidget(widgets.version_label, 1);
    // What the game's services answer is known after the first check (set_connection_state).
    widgets.connection_label = new QLabel(QStringLiteral("● Checking…"));
    widgets.connection_label->setProperty("tone", QStringLiteral("pending"));
    widgets.connection_label->setObjectName(QStringLiteral("status"));
    widgets.connection_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footer->addWidget(widgets.connection_label, 1, Qt::AlignRight);
    root_layout->addLayout(footer);

    return widgets;
}

bool show_logo(QLabel& logo_label, const QString& path)
{
    // QPixmap shares one decoded copy per file with the window icon and the title bar.
    const QPixmap logo(path);
    if (logo.isNull()) {
        return false;
    }
    logo_label.setPixmap(logo.scaled(240, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return true;
}

namespace {

// Starts a fade once its window's first frame is on screen. The first expose of the window's
// native window paints and flushes that frame before the event loop turns again; a zero-timer set
// then starts the fade after it. However slow that first paint, the fade runs its whole second
// on screen.
class FadeOnFirstFrame : public QObject
{
public:
    FadeOnFirstFrame(QWidget& window, QPropertyAnimation& fade) : QObject(&fade), window_(window), fade_(fade)
    {
        // The native window exists once the window is shown (before its Show event).
        window.installEventFilter(this);
        watch_native_window();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_ && event->type() == QEvent::Show) {
            watch_native_window();
        } else if (watched == native_ && event->type() == QEvent::Expose && native_->isExposed()) {
            start_after_this_frame();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch_native_window()
    {
        QWindow* native = window_.windowHandle();
        if (!native || native == native_) {
            return;
        }
        native_ = native;
        native->installEventFilter(this);
        if (native->isExposed()) {
            start_after_this_frame();
        }
    }

    void start_after_this_frame()
    {
        window_.removeEventFilter(this);
        native_->removeEventFilter(this);
        QTimer::singleShot(0, &fade_, [fade = &fade_] { fade->start(); });
        deleteLater();
    }

    QWidget& window_;
    QPropertyAnimation& fade_;
    QPointer<QWindow> native_;
};

} // namespace

QPropertyAnimation* start_fade_in(QMainWindow& window)
{
    // Fully transparent until the fade starts.
    window.setWindowOpacity(0.0);
    auto* fade = new QPropertyAnimation(&window, "windowOpacity", &window);
    fade->setDuration(1000);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    // Each step must reach the screen. Qt's X11 platform sends a new opacity to the display only
    // with the next request that flushes its connection: on an otherwise idle desktop, the fade's
    // end. Repainting the corner pixel, outside the rounded panel, flushes each step. On Windows a
    // translucent window's new opacity goes out as a blend value without pixels, which Wine applies
    // only to pixels flushed after it (the window stayed invisible but for the parts that changed
    // later): there each step repaints the whole window, which is right on Windows as well.
    const bool whole_window = QGuiApplication::platformName() == QLatin1String("windows");
    QObject::connect(fade, &QVariantAnimation::valueChanged, &window, [&window, whole_window] {
        if (whole_window) {
            window.update();
        } else {
            window.update(0, 0, 1, 1);
        }
    });
    new FadeOnFirstFrame(window, *fade);
    return fade;
}

std::jthread fill_font_database_in_background()
{
    return std::jthread([] { QFontDatabase::families(); });
}

} // namespace kelmora::gui
