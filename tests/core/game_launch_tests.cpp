#include "launcher_core.h"

#include "net/http_session.h"
#include "platform/platform.h"

#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/github_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::EnvGuard;
using test::FixtureServer;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string not_found_message = "Could not find client executable. Expected: client/bin/Quillmarsh.exe";

// An installation directory, a login service on a fixture server, and a configuration read from a
// local file (no remote fetch).
struct Installation
{
    Installation()
    {
        env.unset("LAUNCHER_CONFIG_URL");
        env.set("LAUNCHER_CONFIG_PATH", (dir / "config.json").string());
        set_config(nlohmann::ordered_json{{"login_url", server.url("/login")}}.dump());
    }

    fs::path kelmora() const { return dir / "kelmora"; }
    fs::path cache_file() const { return kelmora() / "client" / "cache" / "boostedcreature.json"; }

    void set_config(const std::string& text) { write_file(dir / "config.json", text); }

    void answer(int status, std::string body, std::string content_type = "application/json")
    {
        server.on("POST", "/login", [=](const auto&, auto& res) {
            res.status = status;
            res.set_content(body, content_type);
        });
    }

    std::unique_ptr<LauncherCore> core() const
    {
        CoreOptions options;
        options.deployment = test::fixture_deployment(server);
        options.executable_dir = (dir / "exe").string();
        options.services.login_timeout = login_timeout;
        return std::make_unique<LauncherCore>(kelmora().string(), options);
    }

    TempDir dir;
    FixtureServer server;
    EnvGuard env;
    // Long enough for any answer on a busy machine; a test of a stalling service shortens it.
    std::chrono::milliseconds login_timeout = std::chrono::seconds(60);
};

TEST(BoostedCreature, PostsExactlyTheRequestWithNoneOfTheLaunchersHeaders)
{
    Installation installation;
    // Surrounding white space of login_url is ignored.
    installation.set_config(
        nlohmann::ordered_json{{"login_url", " \t" + installation.server.url("/login") + "\r\n"}}.dump());
    installation.answer(200, R"({"boostedcreature": "Rat", "creatureraceid": 21})");

    EXPECT_TRUE(installation.core()->refresh_boosted_creature_cache());

    const auto requests = installation.server.requests_for("/login");
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"type": "boostedcreature"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Length"), "27");
    EXPECT_EQ(request.header("User-Agent"), net::HttpSession::default_user_agent());
    EXPECT_EQ(request.header("Accept"), "*/*");
}

// What the cache file holds: the whole answer, members in the order received, nested values kept,
// one line of plain ASCII. The folders are created, an earlier file replaced.
TEST(BoostedCreature, WritesTheWholeAnswerOnOneAsciiLine)
{
    struct Case
    {
        std::string name;
        std::string answer;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"extra members in the order received",
         R"({"creatureraceid": 39, "boostedcreature": "Rat", "bossname": "Ferumbras", "z": null, "a": true})",
         R"({"creatureraceid": 39, "boostedcreature": "Rat", "bossname": "Ferumbras", "z": null, "a": true})"},
        {"nested values",
         R"({"boostedcreature":"Rat","creatureraceid":"21","extra":{"list":[1,2.5,"x",[]],"none":{}}})",
         R"({"boostedcreature": "Rat", "creatureraceid": "21", "extra": {"list": [1, 2.5, "x", []], "none": {}}})"},
        {"characters outside ASCII",
         "{\"boostedcreature\": \"Drag\xC3\xA3o \\\"Lord\\\" \xF0\x9F\x90\x89\", \"creatureraceid\": 7}",
         R"({"boostedcreature": "Drag\u00e3o \"Lord\" \ud83d\udc09", "creatureraceid": 7})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.answer(200, c.answer);
        if (c.name == "nested values") {
            write_file(installation.cache_file(), std::string(200, 'x'));
        }
        EXPECT_TRUE(installation.core()->refresh_boosted_creature_cache());
        EXPECT_EQ(read_file(installation.cache_file()), c.file);
        // Nothing but the cache file is left in its folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(installation.cache_file().parent_path()), {}), 1);
    }
}

// Every way the refresh fails: false, no request where the URL is unusable, and an earlier cache
// file left exactly as it was.
TEST(BoostedCreature, RefusesWhatItCannotUseAndKeepsTheEarlierCache)
{
    struct Case
    {
        std::string name;
        std::function<void(Installation&)> setup;
        bool request_sent;
    };
    const auto answer = [](int status, std::string body, std::string type = "application/json") {
        return [=](Installation& installation) { installation.answer(status, body, type); };
    };
    const auto config = [](std::string text) {
        return [=](Installation& installation) {
            installation.set_config(text);
            installation.answer(200, R"({"boostedcreature": "Rat", "creatureraceid": 21})");
        };
    };
    const std::vector<Case> cases = {
        {"race id 0", answer(200, R"({"boostedcreature": "Rat", "creatureraceid": 0})"), true},
        {"name missing", answer(200, R"({"creatureraceid": 21})"), true},
        {"race id missing", answer(200, R"({"boostedcreature": "Rat"})"), true},
        {"empty name", answer(200, R"({"boostedcreature": "", "creatureraceid": 21})"), true},
        {"null race id", answer(200, R"({"boostedcreature": "Rat", "creatureraceid": null})"), true},
        {"false name", answer(200, R"({"boostedcreature": false, "creatureraceid": 21})"), true},
        {"empty array and object", answer(200, R"({"boostedcreature": [], "creatureraceid": {}})"), true},
        {"status 500 with a valid body", answer(500, R"({"boostedcreature": "Rat", "creatureraceid": 21})"), true},
        {"HTML with status 200", answer(200, "<html><body>Welcome</body></html>", "text/html"), true},
        {"a JSON array", answer(200, R"([{"boostedcreature": "Rat", "creatureraceid": 21}])"), true},
        {"a number", answer(200, "42"), true},
        {"slow service",
         [](Installation& installation) {
             installation.login_timeout = std::chrono::milliseconds(500);
             installation.server.on("POST", "/login",
                                    [&server = installation.server](const auto&, auto&) { server.stall(); });
         },
         true},
        {"service down", config(R"({"login_url": "http://127.0.0.1:1/login"})"), false},
        {"login_url blank", config(R"({"login_url": " \t\r\n"})"), false},
        {"login_url not a string", config(R"({"login_url": ["http://127.0.0.1/login"]})"), false},
        {"login_url missing", config(R"({"other": 1})"), false},
        {"login_url not http", config(R"({"login_url": "file:///etc/passwd"})"), false},
        {"no configuration",
         [](Installation& installation) {
             installation.env.unset("LAUNCHER_CONFIG_PATH");
             installation.env.set("LAUNCHER_CONFIG_URL", installation.server.url("/missing-config"));
             installation.answer(200, R"({"boostedcreature": "Rat", "creatureraceid": 21})");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        c.setup(installation);
        write_file(installation.cache_file(), "earlier cache");
        ConsoleCapture console;

        EXPECT_FALSE(installation.core()->refresh_boosted_creature_cache());
        EXPECT_EQ(installation.server.requests_for("/login").size(), c.request_sent ? 1u : 0u);
        EXPECT_EQ(read_file(installation.cache_file()), "earlier cache");
        EXPECT_EQ(std::distance(fs::directory_iterator(installation.cache_file().parent_path()), {}), 1);
        for (const auto& line : console.lines()) {
            // Only the configuration source may speak (its own failure); the refresh is silent.
            EXPECT_EQ(line.rfind("Error fetching remote config:", 0), 0u) << line;
        }
    }
}

#ifndef _WIN32

// Writes to files fail beyond a size limit while it lives (EFBIG), as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// A write that fails half-way (the disk full) must not leave the cache emptied or cut short: the
// new content goes to a sibling file that replaces the old one only once it is complete.
TEST(BoostedCreature, AFailedWriteLeavesTheEarlierCacheWhole)
{
    Installation installation;
    installation.answer(200, R"({"boostedcreature": "A long creature name", "creatureraceid": 21})");
    write_file(installation.cache_file(), "earlier");
    auto core = installation.core();
    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(core->refresh_boosted_creature_cache());
    }
    EXPECT_EQ(read_file(installation.cache_file()), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(installation.cache_file().parent_path()), {}), 1);
}

#endif

TEST(GameLaunch, WithNothingToStartSaysWhatWasExpectedAfterTheRefresh)
{
    Installation installation;
    installation.answer(200, R"({"boostedcreature": "Rat", "creatureraceid": 21})");
    fs::create_directories(installation.kelmora() / "client" / "bin");
    auto core = installation.core();
    try {
        core->launch_kelmora();
        FAIL() << "nothing to start, yet the launch succeeded";
    } catch (const LauncherError& error) {
        EXPECT_STREQ(error.what(), not_found_message.c_str());
    }
    EXPECT_EQ(installation.server.requests_for("/login").size(), 1u);
    EXPECT_TRUE(fs::exists(installation.cache_file()));
}

// A folder named like an executable counts as found; starting it fails with the system's message,
// passed on unchanged, and the search stops there although a real program comes later.
TEST(GameLaunch, AFolderNamedLikeTheExecutableFailsWithThePlatformsError)
{
    Installation installation;
    installation.set_config("{}");
    const fs::path folder = installation.kelmora() / "client" / "client.exe";
    fs::create_directories(folder);
    write_file(installation.kelmora() / "Kelmora.exe", "#!/bin/sh\nexit 0\n");
    platform::mark_executable((installation.kelmora() / "Kelmora.exe").string());

    std::string platform_message;
    try {
        platform::start_detached(folder.string(), folder.parent_path().string());
    } catch (const LauncherError& error) {
        platform_message = error.what();
    }
    ASSERT_FALSE(platform_message.empty());

    auto core = installation.core();
    try {
        core->launch_kelmora();
        FAIL() << "a folder started";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.what(), platform_message);
    }
}

#ifdef KELMORA_DEMO_CLIENT

// How the stand-in client was started, as it recorded it.
struct Start
{
    std::string executable;
    std::string cwd;
    nlohmann::ordered_json args;
};

// Waits (up to 20 s) for the stand-in client to record its starts; fewer than `count` when it did
// not start that often.
std::vector<Start> recorded_starts(const fs::path& record, std::size_t count)
{
    std::vector<Start> starts;
    for (int i = 0; i < 400; ++i) {
        starts.clear();
        std::istringstream lines(read_file(record));
        for (std::string line; std::getline(lines, line);) {
            const auto json = nlohmann::ordered_json::parse(line);
            starts.push_back({json["executable"], json["cwd"], json["args"]});
        }
        if (starts.size() >= count) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return starts;
}

void install_stand_in(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    fs::copy_file(test::built_file(KELMORA_DEMO_CLIENT), path, fs::copy_options::overwrite_existing);
}

// The search table, checked by the stand-in client: which candidate starts, from which working
// directory, with no arguments.
TEST(GameLaunch, StartsTheFirstCandidateOfTheSearchTableInItsFolder)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> programs; // relative to the installation directory
        std::vector<std::string> folders;
        std::string started;
        std::string working_dir;
    };
    const std::vector<Case> cases = {
        {"bin before client",
         {"client/Quillmarsh.exe", "client/bin/Quillmarsh.exe", "Quillmarsh.exe"},
         {},
         "client/bin/Quillmarsh.exe",
         "client/bin"},
        {"client.exe in client", {"client/client.exe", "client/bin/client.exe"}, {}, "client/client.exe", "client"},
        {"names in order within a step",
         {"client/kelmora.exe", "client/Kelmora.exe", "client/client.exe"},
         {},
         "client/client.exe",
         "client"},
        {"other names in bin",
         {"client/bin/kelmora.exe", "Quillmarsh.exe"},
         {},
         "client/bin/kelmora.exe",
         "client/bin"},
        {"Quillmarsh.exe first within a step",
         {"client/client.exe", "client/Quillmarsh.exe"},
         {},
         "client/Quillmarsh.exe",
         "client"},
        {"Kelmora.exe before kelmora.exe",
         {"client/kelmora.exe", "client/Kelmora.exe"},
         {},
         "client/Kelmora.exe",
         "client"},
        {"installation directory without a bin folder", {"Kelmora.exe"}, {}, "Kelmora.exe", "."},
        {"installation directory after an empty bin folder", {"client.exe"}, {"client/bin"}, "client.exe", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.set_config("{}");
        const fs::path record = installation.dir / "starts.jsonl";
        installation.env.set("KELMORA_DEMO_CLIENT_RECORD", record.string());
        for (const auto& program : c.programs) {
            install_stand_in(installation.kelmora() / program);
        }
        for (const auto& folder : c.folders) {
            fs::create_directories(installation.kelmora() / folder);
        }

        installation.core()->launch_kelmora();

        const auto starts = recorded_starts(record, 1);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].executable, fs::canonical(installation.kelmora() / c.started).string());
        EXPECT_EQ(starts[0].cwd, fs::canonical(installation.kelmora() / c.working_dir).string());
        EXPECT_EQ(starts[0].args, nlohmann::ordered_json::array());
    }
}

#ifndef _WIN32
// Outside Windows a Windows client (a file that begins with "MZ") starts through Wine, in the
// client's folder with the client's path as Wine's argument: the Wine that KELMORA_WINE names,
// else `wine` on the PATH. Without either, PLAY says to install Wine. Other programs start as
// they are, whatever KELMORA_WINE says.
TEST(GameLaunch, AWindowsClientStartsThroughWine)
{
    struct Case
    {
        std::string name;
        std::string client; // the client's first bytes
        bool wine_named;    // KELMORA_WINE names the stand-in Wine
        bool wine_on_path;  // the PATH holds a stand-in `wine`
        bool through_wine;  // false: started directly (the stand-in client) or, when it is a Windows
                            // program, refused
    };
    const std::vector<Case> cases = {
        {"named by KELMORA_WINE", "MZ\x90", true, false, true},
        {"wine on the PATH", "MZ\x90", false, true, true},
        {"KELMORA_WINE before the PATH", "MZ\x90", true, true, true},
        {"no Wine at all", "MZ\x90", false, false, false},
        {"a script is no Windows program", "#!/bin/sh\n", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.set_config("{}");
        const fs::path client = installation.kelmora() / "client" / "bin" / "Quillmarsh.exe";
        fs::create_directories(client.parent_path());
        const fs::path record = installation.dir / "started.txt";
        // A client that is a script records that it ran by itself.
        write_file(client, c.client + "printf '%s\\n' itself \"$PWD\" > '" + record.string() + ".part' && /bin/mv '" +
                               record.string() + ".part' '" + record.string() + "'\n");
        fs::permissions(client, fs::perms::owner_all);
        // Stand-in Wines record their name, working folder and arguments.
        const auto stand_in_wine = [&](const fs::path& path, const std::string& name) {
            fs::create_directories(path.parent_path());
            write_file(path, "#!/bin/sh\nprintf '%s\\n' " + name + " \"$PWD\" \"$@\" > '" + record.string() +
                                 ".part' && /bin/mv '" + record.string() + ".part' '" + record.string() + "'\n");
            fs::permissions(path, fs::perms::owner_all);
        };
        const fs::path path_folder = installation.dir / "path";
        fs::create_directories(path_folder);
        installation.env.set("PATH", path_folder.string());
        installation.env.unset("KELMORA_WINE");
        if (c.wine_named) {
            stand_in_wine(installation.dir / "my wine" / "wine64", "named");
            installation.env.set("KELMORA_WINE", (installation.dir / "my wine" / "wine64").string());
        }
        if (c.wine_on_path) {
            stand_in_wine(path_folder / "wine", "path");
        }
        const bool windows = c.client.starts_with("MZ");

        if (windows && !c.through_wine) {
            try {
                installation.core()->start_kelmora_client();
                FAIL() << "a Windows program started without Wine";
            } catch (const LauncherError& error) {
                EXPECT_EQ(error.what(), "Quillmarsh.exe " + std::string(platform::windows_program_needs_wine));
            }
            continue;
        }
        installation.core()->start_kelmora_client();
        // The started program writes its record and ends; a loaded machine may take its time.
        for (int i = 0; i < 1200 && !fs::exists(record); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string folder = fs::canonical(client.parent_path()).string();
        const std::string expected = !windows       ? "itself\n" + folder + "\n"
                                     : c.wine_named ? "named\n" + folder + "\n" + fs::absolute(client).string() + "\n"
                                                    : "path\n" + folder + "\n" + fs::absolute(client).string() + "\n";
        EXPECT_EQ(read_file(record), expected);
    }
}
#endif

// PLAY runs the refresh as a job of its own and then starts the client alone: no login request.
TEST(GameLaunch, StartingAloneSendsNoLoginRequest)
{
    Installation installation;
    installation.answer(200, R"({"boostedcreature": "Rat", "creatureraceid": 21})");
    try {
        installation.core()->start_kelmora_client();
        FAIL() << "nothing to start, yet the start succeeded";
    } catch (const LauncherError& error) {
        EXPECT_STREQ(error.what(), not_found_message.c_str());
    }
    EXPECT_TRUE(installation.server.requests().empty());
    EXPECT_FALSE(fs::exists(installation.cache_file()));
}

// A stop ends a login request that the service holds: the refresh gives false long before the
// service would have answered, and nothing is written. Stopped before, it sends nothing.
TEST(BoostedCreature, AStopEndsARequestTheServiceHolds)
{
    Installation installation;
    const auto gate = std::make_shared<test::Gate>();
    const auto held_to_its_bound = std::make_shared<std::atomic<bool>>(false);
    installation.server.on("POST", "/login", [gate, held_to_its_bound](const auto&, auto& res) {
        *held_to_its_bound = !gate->wait();
        res.set_content(R"({"boostedcreature": "Rat", "creatureraceid": 21})", "application/json");
    });
    CoreOptions options;
    options.deployment = test::fixture_deployment(installation.server);
    options.executable_dir = (installation.dir / "exe").string();
    options.services.login_timeout = std::chrono::seconds(60);
    LauncherCore core(installation.kelmora().string(), options);

    std::stop_source stopped_before;
    stopped_before.request_stop();
    EXPECT_FALSE(core.refresh_boosted_creature_cache(stopped_before.get_token()));
    EXPECT_TRUE(installation.server.requests_for("/login").empty()) << "a stopped refresh sent its request";

    std::stop_source stop;
    std::thread stopper([&] {
        for (int i = 0; i < 2000 && installation.server.requests_for("/login").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.request_stop();
    });
    EXPECT_FALSE(core.refresh_boosted_creature_cache(stop.get_token()));
    EXPECT_FALSE(*held_to_its_bound) << "the request ended only when the service gave up";
    stopper.join();
    gate->open();
    EXPECT_EQ(installation.server.requests_for("/login").size(), 1u);
    EXPECT_FALSE(fs::exists(installation.cache_file()));
}

// A refresh that fails (the login service is down) never stops the launch.
TEST(GameLaunch, StartsTheClientWhenTheLoginServiceIsDown)
{
    Installation installation;
    installation.set_config(R"({"login_url": "http://127.0.0.1:1/login"})");
    const fs::path record = installation.dir / "starts.jsonl";
    installation.env.set("KELMORA_DEMO_CLIENT_RECORD", record.string());
    install_stand_in(installation.kelmora() / "client" / "bin" / "Quillmarsh.exe");

    installation.core()->launch_kelmora();

    EXPECT_EQ(recorded_starts(record, 1).size(), 1u);
    EXPECT_FALSE(fs::exists(installation.cache_file()));
}

#ifndef _WIN32

// A separate starter process launches the client and ends; the client, held back until then,
// records its start afterwards, so it was still running when its starter had gone.
TEST(GameLaunch, TheStartedClientOutlivesTheProcessThatStartedIt)
{
    Installation installation;
    installation.set_config("{}");
    const fs::path record = installation.dir / "starts.jsonl";
    const fs::path go = installation.dir / "go";
    installation.env.set("KELMORA_DEMO_CLIENT_RECORD", record.string());
    installation.env.set("KELMORA_DEMO_CLIENT_WAIT_FOR", go.string());
    install_stand_in(installation.kelmora() / "client" / "bin" / "Quillmarsh.exe");

    const std::string command =
        std::string("'") + test::built_file(KELMORA_LAUNCH_STARTER) + "' '" + installation.kelmora().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(read_file(record).empty()) << "the client recorded before its starter had ended";

    write_file(go, "");
    const auto starts = recorded_starts(record, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].cwd, fs::canonical(installation.kelmora() / "client" / "bin").string());
}

#endif
#endif

} // namespace
} // namespace kelmora
