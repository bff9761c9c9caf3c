#pragma once

#include "gaming_launcher.h"
#include "theme.h"

#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTextEdit>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

// Points print as (x, y) in failure messages.
inline void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << "(" << point.x() << ", " << point.y() << ")";
}

namespace kelmora::gui::test {

// A launcher in an installation of its own: APPDATA points at a fresh temporary folder, and
// portable mode looks in a folder without portable.flag.
class Sandbox
{
public:
    Sandbox()
    {
        std::filesystem::create_directories(appdata());
        env.set("APPDATA", appdata().string());
    }

    std::filesystem::path appdata() const { return dir / "appdata"; }
    std::filesystem::path installation() const { return appdata() / "Quillmarsh"; }

    CoreOptions options() const
    {
        CoreOptions options;
        options.executable_dir = (dir / "exe").string();
        return options;
    }

    // Settings that record an installed client, so the start is not a first run.
    void record_installed_version()
    {
        kelmora::test::write_file(installation() / "launcher_config.json", R"({"last_version": "13.40"})");
    }

    std::unique_ptr<GamingLauncher> open_window() const { return std::make_unique<GamingLauncher>(options()); }

    kelmora::test::TempDir dir;
    kelmora::test::EnvGuard env;
};

// Points resource_path at another folder while it lives.
class ResourceBase
{
public:
    explicit ResourceBase(const std::filesystem::path& folder)
    {
        set_resource_base_for_testing(QString::fromStdString(folder.string()));
    }
    ~ResourceBase() { set_resource_base_for_testing(std::nullopt); }
    ResourceBase(const ResourceBase&) = delete;
    ResourceBase& operator=(const ResourceBase&) = delete;
};

template <class Widget>
Widget* child(const QObject& parent, const char* object_name)
{
    auto* widget = parent.findChild<Widget*>(QString::fromLatin1(object_name));
    EXPECT_NE(widget, nullptr) << object_name;
    return widget;
}

// The status line in the card; the footer's "status" label is another.
inline QLabel* status_line(const QObject& window)
{
    return child<QLabel>(*child<QWidget>(window, "card"), "status");
}

inline QStringList log_lines(const QObject& window)
{
    return child<QTextEdit>(window, "log_text")->toPlainText().split(QLatin1Char('\n'));
}

} // namespace kelmora::gui::test
