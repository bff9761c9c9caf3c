// A second start asks the window that holds the installation directory to come to the front.

#include "single_instance.h"

#include "support/system_traits.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <future>

namespace kelmora::gui::test {
namespace {

namespace fs = std::filesystem;
using kelmora::test::TempDir;
using kelmora::test::write_file;

// The answer comes through the window's event loop, which the test runs while the asking start
// waits on a thread of its own; the bounds are far above what an answer takes.
TEST(SingleInstance, TheRunningWindowAnswersEachRequestAndAnUnansweredOneIsTakenBack)
{
    TempDir dir;
    const QString request = show_request_path(QString::fromStdString(dir.str()));
    const fs::path request_file = dir / "launcher.show";

    // Nobody watches: the request is taken back once the bound has passed.
    EXPECT_FALSE(ask_running_launcher_to_show(request, std::chrono::milliseconds(100)));
    EXPECT_FALSE(fs::exists(request_file));

    // A link in the request's place is not written through.
    if (kelmora::test::symbolic_links_available()) {
        write_file(dir / "elsewhere.txt", "not the launcher's");
        fs::create_symlink(dir / "elsewhere.txt", request_file);
        EXPECT_FALSE(ask_running_launcher_to_show(request, std::chrono::milliseconds(100)));
        EXPECT_EQ(kelmora::test::read_file(dir / "elsewhere.txt"), "not the launcher's");
        EXPECT_FALSE(fs::exists(fs::symlink_status(request_file)));
    }

    // A request written before the window began to watch is answered when it begins.
    write_file(request_file, "show\n");
    int shown = 0;
    InstanceServer server(request, [&] { ++shown; });
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(fs::exists(request_file));

    // Each later request is answered once, though the directory changes twice for each (the
    // request appears, then goes).
    for (int expected = 2; expected <= 3; ++expected) {
        auto asked = std::async(std::launch::async,
                                [&] { return ask_running_launcher_to_show(request, std::chrono::minutes(2)); });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120'000));
        EXPECT_TRUE(asked.get());
        EXPECT_EQ(shown, expected);
        EXPECT_FALSE(fs::exists(request_file));
    }
}

} // namespace
} // namespace kelmora::gui::test
