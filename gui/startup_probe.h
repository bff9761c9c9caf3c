#pragma once

// Start-up measurement for bench/startup.sh. With KELMORA_STARTUP_PROBE set, the program prints
// "startup-probe <microseconds since the epoch>" at the first turn of the event loop after its
// window is shown, then quits. With the value "frame" it first renders one whole frame of the
// window. The launcher and the benchmark's look-alike and bare Qt programs share this header.

#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

namespace kelmora::gui {

inline void arm_startup_probe(QWidget& window, std::function<void(const std::string&)> print)
{
    const QByteArray mode = qgetenv("KELMORA_STARTUP_PROBE");
    if (mode.isEmpty()) {
        return;
    }
    QTimer::singleShot(0, &window, [&window, frame = mode == "frame", print = std::move(print)] {
        if (frame) {
            window.grab();
        }
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        print("startup-probe " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
        QCoreApplication::quit();
    });
}

} // namespace kelmora::gui
