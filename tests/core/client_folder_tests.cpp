#include "launcher_core.h"

#include "clock.h"
#include "support/console_capture.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::access_denied;
using test::ClockGuard;
using test::ConsoleCapture;
using test::FaultGuard;
using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;
using test::ZipBuilder;

using namespace std::chrono_literals;

// An installation directory with its client folder; portable mode off.
class ClientFolder : public testing::Test
{
protected:
    ClientFolder() : core(dir.str(), options()) {}

    CoreOptions options() const
    {
        CoreOptions result;
        result.executable_dir = (dir / "exe").string();
        return result;
    }

    static void set_age(const fs::path& path, std::chrono::hours age)
    {
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    static std::vector<std::string> sorted(std::vector<std::string> lines)
    {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    TempDir dir;
    LauncherCore core;
    fs::path client = dir / "client";
    std::string client_text = client.string();
    const ClockGuard clock{Clock::time_point(std::chrono::seconds(1738332207))};
    const std::string stamp = local_timestamp14(clock.now());
};

TEST_F(ClientFolder, CleaningRemovesUnprotectedEntriesAndOnlyLinksNotTheirTargets)
{
    {
        ConsoleCapture console;
        core.clean_target_directory((dir / "missing").string());
        EXPECT_TRUE(console.lines().empty());
    }
    write_file(dir / "outside" / "keep.txt", "not the client's");
    write_file(client / "Minimap" / "map.bin", "m");
    write_file(client / "conf" / "options.ini", "o");
    write_file(client / "characterdata", "a protected file");
    write_file(client / "Kelmora.exe", "exe");
    write_file(client / "bin" / "sub" / "lib.dll", "d");
    write_file(client / "notes.old_copy", "n");
    fs::create_directory_symlink(dir / "outside", client / "linked_folder");
    fs::create_symlink(dir / "outside" / "keep.txt", client / "linked_file");
    fs::create_symlink(dir / "nowhere", client / "dangling");

    ConsoleCapture console;
    core.clean_target_directory(client_text);
    EXPECT_EQ(tree_of(client), (std::set<std::string>{"characterdata", "conf/", "conf/options.ini"}));
    EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "not the client's");
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(ClientFolder, CleaningMovesAsideWhatIsInUseWithOneTimestampAndWarnsAboutTheRest)
{
    write_file(client / "Kelmora.exe", "running");
    write_file(client / "bin" / "lib.dll", "loaded");
    write_file(client / "locked.dat", "held");
    write_file(client / "broken.dat", "unreadable disk");
    write_file(client / "gone.txt", "g");
    // The seam stands in for Windows refusing to delete files in use; removal and renaming fail
    // for the chosen paths only.
    const FaultGuard faults([](fs_ops::Operation operation, const fs::path& path) -> std::error_code {
        const auto name = path.filename().string();
        if (operation == fs_ops::Operation::remove &&
            (name == "Kelmora.exe" || name == "lib.dll" || name == "locked.dat")) {
            return access_denied();
        }
        if (operation == fs_ops::Operation::remove && name == "broken.dat") {
            return std::make_error_code(std::errc::io_error);
        }
        if (operation == fs_ops::Operation::rename && name == "locked.dat") {
            return access_denied();
        }
        return {};
    });
    ConsoleCapture console;
    core.clean_target_directory(client_text);

    EXPECT_EQ(tree_of(client), (std::set<std::string>{"Kelmora.exe.old_" + stamp, "bin.old_" + stamp + "/",
                                                      "bin.old_" + stamp + "/lib.dll", "broken.dat", "locked.dat"}));
    EXPECT_EQ(read_file(client / ("Kelmora.exe.old_" + stamp)), "running");
    EXPECT_EQ(sorted(console.lines()),
              sorted({"Warning: could not remove or rename locked item: " + (client / "locked.dat").string(),
                      "Warning deleting " + (client / "broken.dat").string() + ": " +
                          std::make_error_code(std::errc::io_error).message()}));
}

TEST_F(ClientFolder, PruningKeepsTheFiveNewestOfEachGroup)
{
    // Entries moved aside by earlier runs that are still in use: the cleaning cannot remove them
    // and moves them aside once more (a second suffix, same group), then the pruning removes the
    // oldest. The seam refuses removal of every entry until it carries this call's suffix.
    const std::string now = ".old_" + stamp;
    const auto in_use = [&](fs_ops::Operation operation, const fs::path& path) -> std::error_code {
        const fs::path relative = path.lexically_relative(client);
        const std::string top = relative.empty() ? "" : relative.begin()->string();
        const bool moved_now = top.size() >= now.size() && top.compare(top.size() - now.size(), now.size(), now) == 0;
        return operation == fs_ops::Operation::remove && !moved_now ? access_denied() : std::error_code{};
    };
    struct Case
    {
        const char* name;
        bool prune;
        std::vector<std::string> entries; // newest first; "/" marks a folder
        std::set<std::string> remaining;
    };
    const Case cases[] = {
        {"seven of one group",
         true,
         {"Kelmora.exe.old_20250107000000", "Kelmora.exe.old_20250106000000.old_20250106100000",
          "Kelmora.exe.old_20250105000000/", "Kelmora.exe.old_20250104000000", "Kelmora.exe.old_20250103000000",
          "Kelmora.exe.old_20250102000000/", "Kelmora.exe.old_20250101000000", "lib.dll.old_20250101000000"},
         {"Kelmora.exe.old_20250107000000" + now, "Kelmora.exe.old_20250106000000.old_20250106100000" + now,
          "Kelmora.exe.old_20250105000000" + now + "/", "Kelmora.exe.old_20250104000000" + now,
          "Kelmora.exe.old_20250103000000" + now, "lib.dll.old_20250101000000" + now}},
        {"five, one of them moved aside now",
         true,
         {"Kelmora.exe.old_20250104000000", "Kelmora.exe.old_20250103000000", "Kelmora.exe.old_20250102000000",
          "Kelmora.exe.old_20250101000000", "Kelmora.exe"},
         {"Kelmora.exe.old_20250104000000" + now, "Kelmora.exe.old_20250103000000" + now,
          "Kelmora.exe.old_20250102000000" + now, "Kelmora.exe.old_20250101000000" + now, "Kelmora.exe" + now}},
        {"no pruning",
         false,
         {"Kelmora.exe.old_20250106000000", "Kelmora.exe.old_20250105000000", "Kelmora.exe.old_20250104000000",
          "Kelmora.exe.old_20250103000000", "Kelmora.exe.old_20250102000000", "Kelmora.exe.old_20250101000000"},
         {"Kelmora.exe.old_20250106000000" + now, "Kelmora.exe.old_20250105000000" + now,
          "Kelmora.exe.old_20250104000000" + now, "Kelmora.exe.old_20250103000000" + now,
          "Kelmora.exe.old_20250102000000" + now, "Kelmora.exe.old_20250101000000" + now}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        int age = 1;
        for (const auto& entry : c.entries) {
            const bool folder = entry.back() == '/';
            const fs::path path = client / (folder ? entry.substr(0, entry.size() - 1) : entry);
            write_file(folder ? path / "inside.txt" : path, "old");
            set_age(path, std::chrono::hours(age++));
        }
        const FaultGuard faults(in_use);
        ConsoleCapture console;
        core.clean_target_directory(client_text, c.prune);
        std::set<std::string> top_level;
        for (const auto& entry : fs::directory_iterator(client)) {
            top_level.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
        }
        EXPECT_EQ(top_level, c.remaining);
        EXPECT_TRUE(console.lines().empty());
    }
}

} // namespace
} // namespace kelmora
