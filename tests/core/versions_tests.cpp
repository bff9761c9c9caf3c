/*
 * Tests for how LauncherCore compares two versions and how it finds the installed one. Each
 * comparison case is run in both argument orders, so one table entry also checks that swapping the
 * arguments negates the result. The current-version cases each build a fresh folder, optionally
 * with a remembered last_version in launcher_config.json, and expect the first source that yields
 * text to win: remembered value, client/version.txt, the installation's version.txt, then an
 * executable.
 */
#include "launcher_core.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::TempDir;
using test::write_file;

TEST(CompareVersions, FollowsTheComparisonRules)
{
    struct Case
    {
        ordered_json version1;
        ordered_json version2;
        // The sign of the comparison: -1 when version1 is lower, 0 when equal, 1 when higher.
        int expected;
    };
    const Case cases[] = {
        {"13.40-beta", "13.40", 0},
        {"v2.0", "2", 0},
        {"1.10", "1.9", 1},
        {"13.4", "13.40", -1},
        {"1.2.3-rc.1", "1.2.3", 1},
        {"2024-06-01", "2024-12-31", 0},
        {"Unknown version (installed)", "1.0", -1},
        {"13.40 beta", "0", 0},
        {nullptr, "", 0},
        // Numbers from a configuration are read as their shortest text.
        {13.4, "13.4", 0},
        {2, "v2.0.0", 0},
        {2.0, "2.0", 0},
        {13.41, "13.40", 1},
        // Only one leading "v" is dropped, after lower-casing; parts may carry blanks and a "+".
        {"V1.5", "1.5", 0},
        {"vv1", "1", -1},
        {" 1. 2 .+3 ", "1.2.3", 0},
        // Any unreadable part makes the whole version [0].
        {"1..2", "0.0.0", 0},
        {"1.x", "0", 0},
        {"1.-1", "0", 0},
        {"1.2_0", "0", 0},
        {"Not installed", "0.0.1", -1},
        // Parts longer than any machine integer still compare by value.
        {"1.99999999999999999999999", "1.100000000000000000000000", -1},
        {"007.1", "7.01", 0},
        {nullptr, "0.0.1", -1},
        {"0.0.1", nullptr, 1},
    };
    // Every case is checked twice, so a table entry such as {"1.10", "1.9", 1} also asserts that
    // ("1.9", "1.10") gives -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version1.dump() + " vs " + c.version2.dump());
        EXPECT_EQ(LauncherCore::_compare_versions(c.version1, c.version2), c.expected);
        EXPECT_EQ(LauncherCore::_compare_versions(c.version2, c.version1), -c.expected);
    }
    // A version_value built from no version compares like null, so it is below "1.0".
    EXPECT_EQ(LauncherCore::_compare_versions(LauncherCore::version_value(std::nullopt), "1.0"), -1);
    // Missing trailing parts count as equal here: "1.0" against "1" gives 0, while {"13.4",
    // "13.40"} gives -1 because 4 < 40.
    EXPECT_EQ(LauncherCore::_compare_versions(LauncherCore::version_value("1.0"), std::string("1")), 0);
}

TEST(CurrentVersion, ReadsTheSourcesInTheirOrder)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> remembered;
        std::vector<std::pair<std::string, std::string>> files; // relative to the installation directory
        // std::nullopt means no installation was found at all, which differs from the empty string
        // that an empty client version.txt yields.
        std::optional<std::string> expected;
    };
    // Bytes that are not valid UTF-8, so a client file holding them is skipped in favour of the
    // next source.
    const std::string not_utf8 = "13.\xff\xfe";
    const Case cases[] = {
        {"remembered wins over version.txt", "13.40", {{"client/version.txt", "13.41"}}, "13.40"},
        {"client version.txt, trimmed", std::nullopt, {{"client/version.txt", " 13.40\r\n"}}, "13.40"},
        {"line ends inside are normalised",
         std::nullopt,
         {{"client/version.txt", "13.40\r\nbuild 7\rx"}},
         "13.40\nbuild 7\nx"},
        {"client before installation directory",
         std::nullopt,
         {{"client/version.txt", "2.0"}, {"version.txt", "1.0"}},
         "2.0"},
        {"an empty client version.txt ends the search",
         std::nullopt,
         {{"client/version.txt", ""}, {"version.txt", "1.0"}, {"client/Kelmora.exe", "MZ"}},
         ""},
        {"undecodable client file is passed over",
         std::nullopt,
         {{"client/version.txt", not_utf8}, {"version.txt", "1.0"}},
         "1.0"},
        {"executable in the client folder",
         std::nullopt,
         {{"client/Kelmora.exe", "MZ"}, {"Kelmora.exe", "MZ"}},
         "Unknown version (installed)"},
        {"executable in the installation directory",
         std::nullopt,
         {{"Kelmora.exe", "MZ"}},
         "Unknown version (installed)"},
        {"a folder named version.txt is passed over",
         std::nullopt,
         {{"client/version.txt/x", ""}, {"version.txt", "3.1"}},
         "3.1"},
        {"nothing installed", std::nullopt, {{"client/readme.txt", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps files from one case from being found by the next.
        TempDir dir;
        if (c.remembered) {
            write_file(dir / "launcher_config.json", R"({"last_version": ")" + *c.remembered + R"("})");
        }
        for (const auto& [path, content] : c.files) {
            write_file(dir / path, content);
        }
        CoreOptions options;
        // No file is ever written under this folder.
        options.executable_dir = (dir / "exe").string();
        const LauncherCore core(dir.str(), options);
        EXPECT_EQ(core.get_current_version(), c.expected);
    }
}

} // namespace
} // namespace kelmora
