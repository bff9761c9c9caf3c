/*
 * Checks the launcher's small GUI building blocks one at a time with GoogleTest and QtTest: the
 * themed style sheet and its compiled-in pictures, the default drop shadow, the drag container's
 * rule for which widgets count as controls, the scan-line overlay's drawing and mouse
 * pass-through, and the modal prompts. The prompt tests queue a zero-delay timer before the
 * blocking call. That timer inspects and closes the box from inside the box's own event loop. Each
 * test builds its own widgets, so no state is shared between tests.
 */
#include "drag_container.h"
#include "drop_shadow.h"
#include "prompts.h"
#include "theme.h"
#include "visual_overlay.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

namespace kelmora::gui {
namespace {

TEST(Theme, FillsTheBackgroundPathWithForwardSlashesEverywhere)
{
    // The input is a Windows path with backslashes and spaces; the sheet must carry it inside
    // url(...) with forward slashes.
    const QString sheet =
        themed_style_sheet(QStringLiteral(R"(C:\Games\Kelmora Launcher\images\background-artwork.png)"));
    EXPECT_TRUE(sheet.contains(
        QStringLiteral("background-image: url(C:/Games/Kelmora Launcher/images/background-artwork.png);")));
    EXPECT_FALSE(sheet.contains(QStringLiteral("{BG_PATH}")));
    // No backslash may appear anywhere in the result, so the template itself must hold none
    // either, not only the substituted path.
    EXPECT_FALSE(sheet.contains(QLatin1Char('\\')));
    // The template holds exactly one placeholder, so a single replacement leaves none, which the
    // check two lines up relies on.
    EXPECT_EQ(style_sheet_template().count(QStringLiteral("{BG_PATH}")), 1);
}

TEST(Theme, TakesTheDropDownArrowFromTheCompiledInPictures)
{
    // Captures everything between "url(" and the first ")" in a "::down-arrow {" rule, allowing
    // any whitespace before "image:".
    const QRegularExpression rule(QStringLiteral(R"(::down-arrow \{\s*image: url\(([^)]+)\);)"));
    const auto match = rule.match(style_sheet_template());
    ASSERT_TRUE(match.hasMatch());
    // The captured path is loaded as a picture and must measure exactly 14 by 10, so a path that
    // fails to load fails here too.
    EXPECT_EQ(QImage(match.captured(1)).size(), QSize(14, 10));
}

TEST(Theme, FindsTheShippedPicturesAndMakesShadows)
{
    for (const char* name : {"logo-universal.png", "background-artwork.png"}) {
        // Both pictures must resolve under the ":/images/" resource prefix and load, so they come
        // from the compiled-in resources and not from the disk.
        const QString path = resource_path({QStringLiteral("images"), QString::fromLatin1(name)});
        EXPECT_TRUE(path.startsWith(QStringLiteral(":/images/"))) << path.toStdString();
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }

    // shadow() hands the effect over with no widget to own it, so the unique_ptr deletes it at the
    // end of the test.
    std::unique_ptr<QGraphicsDropShadowEffect> defaults(shadow());
    EXPECT_EQ(defaults->blurRadius(), 32);
    EXPECT_EQ(defaults->color(), QColor(0, 0, 0, 160));
    EXPECT_EQ(defaults->offset(), QPointF(0, 12));
}

TEST(DragContainer, TellsControlsFromPanel)
{
    struct Case
    {
        const char* name;
        std::function<QWidget*()> make;
        bool interactive;
    };
    // Every listed Qt control counts as interactive, the progress bar included; QPlainTextEdit is
    // expected to be false even though it edits text, because its case name marks it as not in the
    // list.
    const Case cases[] = {
        {"push button", [] { return new QPushButton; }, true},
        {"check box", [] { return new QCheckBox; }, true},
        {"radio button", [] { return new QRadioButton; }, true},
        {"combo box", [] { return new QComboBox; }, true},
        {"line edit", [] { return new QLineEdit; }, true},
        {"text edit", [] { return new QTextEdit; }, true},
        {"list view", [] { return new QListView; }, true},
        {"slider", [] { return new QSlider; }, true},
        {"scroll bar", [] { return new QScrollBar; }, true},
        {"spin box", [] { return new QSpinBox; }, true},
        {"double spin box", [] { return new QDoubleSpinBox; }, true},
        {"progress bar", [] { return new QProgressBar; }, true},
        {"label", [] { return new QLabel; }, false},
        {"frame", [] { return new QFrame; }, false},
        {"plain widget", [] { return new QWidget; }, false},
        {"plain text edit (not in the list)", [] { return new QPlainTextEdit; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each widget has no parent and belongs to the unique_ptr, so it is deleted before the
        // next case is made.
        std::unique_ptr<QWidget> widget(c.make());
        EXPECT_EQ(DragContainer::_is_interactive(widget.get()), c.interactive);
    }
    // A null widget gives false instead of being dereferenced.
    EXPECT_FALSE(DragContainer::_is_interactive(nullptr));
}

TEST(VisualOverlay, DrawsDriftingScanLinesInsideItsInsetAndLetsMiceThrough)
{
    QWidget parent;
    parent.resize(200, 100);
    // The overlay is a child of parent, so parent's destructor deletes it.
    auto* overlay = new VisualOverlay(&parent);
    overlay->resize(200, 100);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay->phase(), 0);

    // Lines lie at phase mod 6 and every 6 pixels after; the band sweeps from x = phase * 12 - 40.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->phase() == 4; }, 10000));
    // The grab renders the widget off screen; converting to ARGB32 lets qAlpha read real
    // transparency.
    const QImage image = overlay->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
    // Traced with phase 4: lines at y = 4, 10, 16, 22 and so on; the band starts at 4 * 12 - 40 =
    // 8 and spans 40 pixels to 48; y = 19 gives 15 after subtracting 4, not a multiple of 6, so no
    // line; y = 4 is a line position but falls inside the 12-pixel inset.
    EXPECT_GT(alpha(100, 16), 0) << "a scan line (16 = 4 + 2 * 6)";
    EXPECT_EQ(alpha(100, 19), 0) << "between lines, outside the band";
    EXPECT_EQ(alpha(100, 4), 0) << "a line position outside the 12-pixel inset";
    EXPECT_GT(alpha(20, 19), 0) << "inside the magenta band (x from 8 to 48)";
    EXPECT_EQ(alpha(60, 19), 0) << "right of the band";
}

// Answers the next modal box from the event loop and records what it showed.
struct ModalSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// Call this before the blocking prompt: singleShot(0) only runs once the modal box's own event
// loop turns, and the active modal widget is then that box; seen is captured by reference, so it
// must outlive the prompt call.
void answer_next_box(ModalSeen& seen, std::function<void(QMessageBox&)> answer)
{
    QTimer::singleShot(0, [&seen, answer = std::move(answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        // The default button pointer is mapped back to its StandardButton value, giving NoButton
        // when none is set.
        seen.default_button = box->standardButton(box->defaultButton());
        answer(*box);
    });
}

TEST(Prompts, AsksYesOrNoWithYesAsTheDefault)
{
    Prompts prompts;
    struct Case
    {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool yes;
    };
    // Return activates the default button, so getting true back proves that Yes is the default
    // both in behaviour and in the recorded button.
    const Case cases[] = {
        {"Enter takes the default", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
        {"No", [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModalSeen seen;
        answer_next_box(seen, c.answer);
        EXPECT_EQ(prompts.ask_question(nullptr, QStringLiteral("Update Available"), QStringLiteral("Install now?")),
                  c.yes);
        EXPECT_EQ(seen.title, "Update Available");
        EXPECT_EQ(seen.text, "Install now?");
        EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(seen.default_button, QMessageBox::Yes);
    }
}

TEST(Prompts, ShowsModalMessagesOfEachKind)
{
    Prompts prompts;
    // Each Kind must produce the matching QMessageBox icon and a single Ok button.
    const std::pair<Prompts::Kind, QMessageBox::Icon> kinds[] = {
        {Prompts::Kind::information, QMessageBox::Information},
        {Prompts::Kind::warning, QMessageBox::Warning},
        {Prompts::Kind::critical, QMessageBox::Critical},
    };
    for (const auto& [kind, icon] : kinds) {
        ModalSeen seen;
        answer_next_box(seen, [](QMessageBox& box) { box.accept(); });
        prompts.show_message(nullptr, kind, QStringLiteral("Minimap"), QStringLiteral("✅ Done"));
        EXPECT_EQ(seen.title, "Minimap");
        EXPECT_EQ(seen.text, "✅ Done");
        EXPECT_EQ(seen.icon, icon);
        EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    }
}

} // namespace
} // namespace kelmora::gui
