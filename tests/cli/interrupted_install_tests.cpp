// kelmora killed (SIGKILL) at each point of an update, then started again: the settings always
// parse, the player's folders are byte-identical, the installation record never describes files
// that are not there, and the second start completes the update.

#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A player with an installation directory and a temporary folder of their own; the configuration
// is a local file that links the archive on a local server.
struct Player
{
    // Builds two client archives that share some paths and differ in others: 13.30 alone has
    // bin/old.dll and a 3000-byte a.dat, while 13.40 alone has new.dll, b.dat and c.dat and a
    // 4000-byte a.dat. Both ship conf/options.ini, so the test can see whether the update
    // overwrites the player's copy.
    Player()
    {
        fs::create_directories(dir / "appdata");
        fs::create_directories(dir / "tmp");
        ZipBuilder()
            .file("Kelmora-13.30/bin/Quillmarsh.exe", "client 13.30")
            .file("Kelmora-13.30/bin/old.dll", "only in 13.30")
            .file("Kelmora-13.30/data/a.dat", std::string(3000, 'a'))
            .file("Kelmora-13.30/readme.txt", "13.30")
            .file("Kelmora-13.30/conf/options.ini", "shipped options")
            .write(dir / "old.zip");
        ZipBuilder()
            .file("Kelmora-13.40/bin/Quillmarsh.exe", "client 13.40")
            .file("Kelmora-13.40/bin/new.dll", "only in 13.40")
            .file("Kelmora-13.40/data/a.dat", std::string(4000, 'A'))
            .file("Kelmora-13.40/data/b.dat", std::string(4000, 'B'))
            .file("Kelmora-13.40/data/c.dat", std::string(4000, 'C'))
            .file("Kelmora-13.40/readme.txt", "13.40")
            .file("Kelmora-13.40/conf/options.ini", "shipped options")
            .write(dir / "new.zip");
        server.serve("/old.zip", read_file(dir / "old.zip"), "application/zip");
        server.serve("/new.zip", read_file(dir / "new.zip"), "application/zip");
    }

    // Each install reads this file through LAUNCHER_CONFIG_PATH, so republishing before the second
    // install is what turns it into an update.
    void publish(const std::string& version, const std::string& archive)
    {
        write_file(dir / "config.json",
                   ordered_json{{"version", version}, {"download_link", server.url("/" + archive)}}.dump());
    }

    // APPDATA and TMPDIR are pointed inside the player's directory, so the installation lands at
    // dir/appdata/Quillmarsh and scratch files at dir/tmp. This keeps each run separate from the
    // machine and from other points.
    QProcessEnvironment environment(const std::string& pause_at = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("APPDATA"), QString::fromStdString((dir / "appdata").string()));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString((dir / "tmp").string()));
        environment.insert(QStringLiteral("LAUNCHER_CONFIG_PATH"),
                           QString::fromStdString((dir / "config.json").string()));
        // Removed so that a LAUNCHER_CONFIG_URL inherited from the test's own environment does not
        // reach kelmora.
        environment.remove(QStringLiteral("LAUNCHER_CONFIG_URL"));
        if (!pause_at.empty()) {
            environment.insert(QStringLiteral("KELMORA_PAUSE_AT"), QString::fromStdString(pause_at));
        }
        return environment;
    }

    // `kelmora install` to its end; its exit status.
    int install() const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QString::fromStdString(built_file(KELMORA_CLI)), {QStringLiteral("install")});
        // The timeout is 300000 ms, which is five minutes.
        EXPECT_TRUE(process.waitForFinished(300000)) << "kelmora did not end";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // Standard output and standard error are joined so that a failed ASSERT can show
        // everything kelmora printed; last_output is mutable because install is const.
        last_output = process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
        return process.exitCode();
    }

    // `kelmora repair --check`: its JSON and exit status.
    std::pair<ordered_json, int> repair_check() const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QString::fromStdString(built_file(KELMORA_CLI)),
                      {QStringLiteral("repair"), QStringLiteral("--check")});
        EXPECT_TRUE(process.waitForFinished(300000)) << "kelmora did not end";
        // Parsing with exceptions off yields a discarded value on malformed output, and the
        // is_object assertion then reports it.
        return {ordered_json::parse(process.readAllStandardOutput().toStdString(), nullptr, false), process.exitCode()};
    }

    // `kelmora install` killed where it reached `point`.
    void install_killed_at(const std::string& point) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(point));
        // This runs the pausing build, which blocks at the point named by KELMORA_PAUSE_AT.
        process.start(QString::fromStdString(built_file(KELMORA_PAUSING_CLI)), {QStringLiteral("install")});
        const std::string paused = "paused at " + point;
        std::string errors;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        // The loop stops when the pause message appears, when five minutes have passed, or when
        // the process ends without pausing. Each wait is capped at one second so the deadline is
        // rechecked.
        while (errors.find(paused) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(1000);
            errors += process.readAllStandardError().toStdString();
        }
        // If the point is never reached, for example because the process exited first, the test
        // fails and shows both output streams.
        ASSERT_NE(errors.find(paused), std::string::npos) << "never paused; it printed:\n"
                                                          << errors << process.readAllStandardOutput().toStdString();
        // On Unix, QProcess::kill sends SIGKILL, so kelmora gets no chance to clean up at the
        // paused point.
        process.kill();
        ASSERT_TRUE(process.waitForFinished(60000));
    }

    fs::path installation() const { return dir / "appdata" / "Quillmarsh"; }
    fs::path client() const { return installation() / "client"; }

    // Keys are "folder/relative path" and values are contents. Comparing two maps therefore
    // catches changed bytes as well as added or lost files.
    std::map<std::string, std::string> players_folders() const
    {
        std::map<std::string, std::string> folders;
        for (const char* name : {"conf", "minimap", "characterdata"}) {
            for (const auto& [path, content] : contents_of(client() / name)) {
                folders[std::string(name) + "/" + path] = content;
            }
        }
        return folders;
    }

    TempDir dir;
    FixtureServer server;
    mutable std::string last_output;
};

TEST(InterruptedInstallation, KilledAnywhereTheNextStartCompletesItAndKeepsThePlayersFolders)
{
    // Every point gets a fresh Player, with its own directory and server, so nothing left by one
    // killed run affects the next.
    for (const char* point :
         {"download", "cleaning", "extraction", "version", "record", "adopting", "settings", "finishing", "idle"}) {
        SCOPED_TRACE(point);
        Player player;
        player.publish("13.30", "old.zip");
        // A completed 13.30 install is needed first, so that the killed run is an update over an
        // existing client.
        ASSERT_EQ(player.install(), 0) << player.last_output;
        // This overwrites the shipped options.ini; the later folder comparisons fail if either
        // update run puts the 13.30 or 13.40 copy back.
        write_file(player.client() / "conf" / "options.ini", "player options");
        write_file(player.client() / "conf" / "keys.ini", std::string(5000, 'k'));
        write_file(player.client() / "minimap" / "floor-07.map", std::string(20000, 'm'));
        write_file(player.client() / "characterdata" / "knight.dat", "player save");
        const auto folders = player.players_folders();

        player.publish("13.40", "new.zip");
        player.install_killed_at(point);

        // Even when the kill falls between writing and replacing the settings, they must still be
        // valid JSON.
        const std::string settings = read_file(player.installation() / "launcher_config.json");
        EXPECT_TRUE(ordered_json::accept(settings)) << settings;
        EXPECT_EQ(player.players_folders(), folders);
        // A record of either client matches the client folder, or the journal says the folder is
        // between two clients; it never lists files that are not there.
        const auto [killed_check, killed_status] = player.repair_check();
        ASSERT_TRUE(killed_check.is_object()) << killed_check.dump();
        // A missing key counts as false, so output without "record" is treated as no record.
        const bool recorded = killed_check.value("record", false);
        const bool matches = killed_check.value("matches", false);
        EXPECT_TRUE(!recorded || matches) << killed_check.dump();
        // The exit status must agree with "matches": 0 when the record matches the folder, 1
        // otherwise.
        EXPECT_EQ(killed_status, matches ? 0 : 1);

        // Started again: the update completes (or, killed once it was done, is found complete).
        ASSERT_EQ(player.install(), 0) << player.last_output;
        EXPECT_EQ(player.players_folders(), folders);
        EXPECT_EQ(read_file(player.client() / "version.txt"), "13.40");
        EXPECT_EQ(read_file(player.client() / "bin" / "Quillmarsh.exe"), "client 13.40");
        EXPECT_EQ(read_file(player.client() / "data" / "c.dat"), std::string(4000, 'C'));
        // bin/old.dll exists only in 13.30, so its presence would mean the old client's leftovers
        // survived the update.
        EXPECT_FALSE(fs::exists(player.client() / "bin" / "old.dll"));
        EXPECT_EQ(ordered_json::parse(read_file(player.installation() / "launcher_config.json"))["last_version"],
                  "13.40");
        // The record is the new client's: its six files and version.txt, without the player's conf.
        const auto [check, status] = player.repair_check();
        EXPECT_EQ(status, 0) << check.dump();
        EXPECT_EQ(check["version"], "13.40");
        // The count of 7 is Quillmarsh.exe, new.dll, a.dat, b.dat, c.dat and readme.txt from the
        // archive, plus version.txt. The archive's conf/options.ini is excluded.
        EXPECT_EQ(check["files_checked"], 7);
        // Nothing of the killed run is left.
        EXPECT_FALSE(fs::exists(player.installation() / "install_journal.json"));
        // The pausing build's "finishing" point deletes entries under previous_client, so this
        // folder must be gone once the update is complete.
        EXPECT_FALSE(fs::exists(player.installation() / "previous_client"));
        for (const auto& folder :
             {player.dir / "tmp", player.installation(), player.client(), player.installation() / "downloadclient"}) {
            // directory_iterator throws if a folder is absent, so all four folders must exist
            // after the second start. Only their top level is scanned.
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                // The three patterns cover scratch names like version.txt.tmp-…, the .part partial
                // download, and kelmora-install- entries; none of them may survive a completed
                // start.
                EXPECT_EQ(name.find("kelmora-install-"), std::string::npos) << name;
                EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
                EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            }
        }
    }
}

} // namespace
} // namespace kelmora::test
