// A bare Qt window: the yardstick that bench/startup.sh measures the launcher's start-up against.

#include "startup_probe.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(700, 600);
    window.show();
    kelmora::gui::arm_startup_probe(window, [](const std::string& line) {
        std::puts(line.c_str());
        std::fflush(stdout);
    });
    return QApplication::exec();
}
