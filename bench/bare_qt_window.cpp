// A bare Qt window: the yardstick that bench/startup.sh measures the launcher's start-up against.
//   bare_qt_window [--controls]
// With --controls the window also holds plain controls of the kinds and number the launcher's
// window has (labels, push buttons, a drop-down, a read-only text box with three lines, in
// layouts), without style sheet, pictures, effects or emoji: what those controls alone cost.

#include "startup_probe.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

void add_controls(QWidget& window)
{
    auto* root = new QVBoxLayout(&window);
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(new QLabel(QStringLiteral("Launcher")), 1);
    title_row->addWidget(new QPushButton(QStringLiteral("-")));
    title_row->addWidget(new QPushButton(QStringLiteral("x")));
    root->addLayout(title_row);
    root->addWidget(new QLabel);
    auto* choices = new QHBoxLayout;
    choices->addWidget(new QPushButton(QStringLiteral("Config")));
    auto* combo = new QComboBox;
    combo->addItem(QStringLiteral("Select..."));
    combo->addItem(QStringLiteral("One"));
    choices->addWidget(combo);
    choices->addWidget(new QPushButton(QStringLiteral("Download")));
    root->addLayout(choices);
    root->addWidget(new QPushButton(QStringLiteral("PLAY")));
    root->addWidget(new QLabel(QStringLiteral("Ready")));
    auto* log = new QTextEdit;
    log->setReadOnly(true);
    log->append(QStringLiteral("First line"));
    log->append(QStringLiteral("Second line"));
    log->append(QStringLiteral("Third line"));
    root->addWidget(log);
    auto* footer = new QHBoxLayout;
    footer->addWidget(new QLabel(QStringLiteral("v1")));
    footer->addWidget(new QLabel(QStringLiteral("Online")));
    root->addLayout(footer);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(700, 600);
    if (argc > 1 && std::strcmp(argv[1], "--controls") == 0) {
        add_controls(window);
    }
    window.show();
    kelmora::gui::arm_startup_probe(window, [](const std::string& line) {
        std::puts(line.c_str());
        std::fflush(stdout);
    });
    return QApplication::exec();
}
