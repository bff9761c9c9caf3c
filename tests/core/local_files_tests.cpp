// Local files the launcher reads at start-up: only regular files of sane size are read, anything
// else (a FIFO, a device, a file far too large) is unreadable at once.

#include "github_downloader.h"
#include "launcher_core.h"

#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::EnvGuard;
using test::TempDir;
using test::write_file;

// The kinds of entry that stand where a file is expected. Each makes the entry at the path.
struct Entry
{
    std::string name;
    std::function<void(const fs::path& path)> make;
    bool fifo = false;
    // How a configuration override of this kind is refused: the end of its console line.
    std::string refusal = " is not a regular file";
};

// FIFOs and devices that a link can name are POSIX's; a folder and a large file are everywhere.
std::vector<Entry> hostile_entries(std::size_t too_large, const std::string& valid_text)
{
    return {
#ifndef _WIN32
        {"a FIFO nobody writes to", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
#endif
        {"a folder", [](const fs::path& path) { fs::create_directories(path / "inside"); }, false,
         " is a folder, not a file"},
        {"a valid file one byte too large",
         [too_large, valid_text](const fs::path& path) {
             write_file(path, valid_text + std::string(too_large + 1 - valid_text.size(), ' '));
         },
         false, " is larger than " + std::to_string(too_large) + " bytes"},
    };
}

// Runs `read` on a thread of its own. When it has not returned after a minute, which a read that
// refuses the entry at once never needs, a FIFO is opened for writing so that the blocked read
// ends, and the test fails.
void expect_no_wait(const Entry& entry, const fs::path& path, const std::function<void()>& read)
{
    auto done = std::async(std::launch::async, read);
#ifndef _WIN32
    if (entry.fifo && done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waited on the FIFO";
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
#else
    (void)entry;
    (void)path;
#endif
    done.get();
}

// launcher_config.json that is not a regular file of sane size is read as no settings: the start
// neither blocks on a FIFO nor reads /dev/zero or a huge file into memory.
TEST(LocalFiles, ASettingsFileThatIsNoSaneRegularFileIsUnreadable)
{
    const std::string valid = R"({"last_version": "13.40", "protected_folders": ["mine"]})";
    for (const auto& entry : hostile_entries(SettingsStore::max_file_size, valid)) {
        SCOPED_TRACE(entry.name);
        TempDir dir;
        fs::create_directories(dir / "kelmora");
        const fs::path settings = dir / "kelmora" / "launcher_config.json";
        entry.make(settings);
        CoreOptions options;
        options.executable_dir = (dir / "exe").string();
        std::unique_ptr<LauncherCore> core;
        expect_no_wait(entry, settings,
                       [&] { core = std::make_unique<LauncherCore>((dir / "kelmora").string(), options); });
        ASSERT_TRUE(core);
        EXPECT_TRUE(core->first_run());
        EXPECT_EQ(core->last_version(), "");
        EXPECT_EQ(core->protected_folders(), (std::vector<std::string>{"minimap", "conf", "characterdata"}));
    }
    // The limit itself is still read.
    TempDir dir;
    write_file(dir / "launcher_config.json", valid + std::string(SettingsStore::max_file_size - valid.size(), ' '));
    CoreOptions options;
    options.executable_dir = (dir / "exe").string();
    EXPECT_EQ(LauncherCore(dir.str(), options).last_version(), "13.40");
}

// LAUNCHER_CONFIG_PATH naming anything but a regular file of at most 8 MiB is an unreadable
// override: one console line at once, and no configuration.
TEST(LocalFiles, AConfigurationOverrideThatIsNoSaneRegularFileIsRefusedAtOnce)
{
    const std::string valid = R"({"version": "13.40"})";
    for (const auto& entry : hostile_entries(GitHubDownloader::max_text_size, valid)) {
        SCOPED_TRACE(entry.name);
        TempDir dir;
        const fs::path path = dir / "override.json";
        entry.make(path);
        GitHubDownloaderOptions options;
        options.config_overrides = {path.string(), ""};
        GitHubDownloader downloader(DeploymentSettings::built_in(), options);
        ConsoleCapture console;
        std::optional<RemoteConfig> config;
        expect_no_wait(entry, path, [&] { config = downloader.get_remote_config(); });
        EXPECT_FALSE(config.has_value());
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{"Error parsing remote config: " + path.string() + entry.refusal});
    }
}

} // namespace
} // namespace kelmora
