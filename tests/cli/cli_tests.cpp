// The kelmora program as a user runs it: its command line, exit statuses and output shapes, and the
// launcher's main job against a local configuration and archive.

#include "platform/platform.h"

#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// What one run left: exit_code stays -1 when the process did not end normally, and out and err
// hold the two streams in full.
struct CliRun
{
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A user's surroundings: APPDATA and the temporary folder of their own, and the configuration a
// local file.
struct CliUser
{
    // Creates the appdata and temporary folders and writes an empty JSON object as the
    // configuration, so every run has a file to read.
    CliUser()
    {
        fs::create_directories(dir / "appdata");
        fs::create_directories(dir / "tmp");
        set_config(ordered_json::object());
    }

    // Overwrites config.json; each run is a new process, so the next one reads the new content.
    void set_config(const ordered_json& config) { write_file(dir / "config.json", config.dump()); }

    // Starts a fresh process and waits up to 120 s for it; the extra variables go in first, so the
    // four set after them override any of the same name.
    CliRun run(const QStringList& arguments, const std::vector<std::pair<QString, QString>>& extra = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : extra) {
            environment.insert(name, value);
        }
        environment.insert(QStringLiteral("APPDATA"), QString::fromStdString((dir / "appdata").string()));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString((dir / "tmp").string()));
        environment.insert(QStringLiteral("LAUNCHER_CONFIG_PATH"),
                           QString::fromStdString((dir / "config.json").string()));
        // A configuration URL inherited from the test's own environment is removed so it does not
        // reach the program.
        environment.remove(QStringLiteral("LAUNCHER_CONFIG_URL"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QString::fromStdString(built_file(KELMORA_CLI)), arguments);
        // A run that does not end is recorded as a failure, but its output is still collected and
        // returned.
        EXPECT_TRUE(process.waitForFinished(120000)) << "kelmora did not end";
        CliRun run;
        // exitCode is read only after a normal exit; a crash maps to -1, which no expectation
        // below uses.
        run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    // The client folder the program installs into, under this user's own appdata folder.
    fs::path client() const { return dir / "appdata" / "Quillmarsh" / "client"; }

    TempDir dir;
};

// Splits on '\n' without keeping it; a trailing newline adds no empty line. Examples: "a\nb\n"
// gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // With no newline left, end is npos and end - start exceeds the text, which substr clamps
        // to the rest.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(KelmoraCli, AnswersItsCommandLineWithTheRightStatus)
{
    struct Row
    {
        QStringList arguments;
        int exit_code;
        std::string out_starts;
        std::string err_starts;
    };
    // Usage errors exit with 2 and help with 0; help goes to standard output, while the usage for
    // a missing command goes to standard error.
    const std::vector<Row> rows = {
        {{"--help"}, 0, "Usage: kelmora COMMAND", ""},
        {{}, 2, "", "Usage: kelmora COMMAND"},
        {{"fly"}, 2, "", "kelmora: unknown command 'fly'\nRun 'kelmora --help' for the commands.\n"},
        {{"install", "--fast"}, 2, "", "kelmora: install takes only --force, not --fast\n"},
        {{"minimap", "blue"},
         2,
         "",
         "kelmora: minimap takes one pack: with-markers, without-markers, with-grid-overlay-and-poi-markers\n"},
        {{"self-update"}, 2, "", "kelmora: self-update takes --check\n"},
        {{"repair"},
         2,
         "",
         "kelmora: repair takes --check, which compares the client with the record of its installation; "
         "repairing it is not available yet\n"},
        {{"status", "now"}, 2, "", "kelmora: status takes no arguments\n"},
    };
    // Every row runs with the same empty configuration written by the constructor.
    CliUser user;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const CliRun run = user.run(row.arguments);
        EXPECT_EQ(run.exit_code, row.exit_code);
        // rfind(prefix, 0) == 0 holds exactly when the text starts with the prefix, so an empty
        // prefix matches any output, including none.
        EXPECT_EQ(run.out.rfind(row.out_starts, 0), 0u) << run.out;
        EXPECT_EQ(run.err.rfind(row.err_starts, 0), 0u) << run.err;
    }
}

// Status, an installation with plain progress lines (standard output is no terminal here), the
// next one finding the client up to date, and --force installing it again.
TEST(KelmoraCli, InstallsTheClientAndReportsItsStatus)
{
    FixtureServer server;
    CliUser user;
    const fs::path archive = user.dir / "client.zip";
    ZipBuilder().file("Kelmora/bin/Kelmora.exe", "game").file("Kelmora/conf/options.ini", "x=1").write(archive);
    server.serve("/client.zip", read_file(archive), "application/zip");
    // The configuration names 13.40 as the latest version and the served archive as its download.
    user.set_config({{"version", "13.40"}, {"download_link", server.url("/client.zip")}});

    const CliRun before = user.run({"status"});
    EXPECT_EQ(before.exit_code, 0) << before.err;
    const auto status_lines = lines_of(before.out);
    // At least four lines are needed; only the last three are compared, so the lines before them
    // may vary.
    ASSERT_GE(status_lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(status_lines.end() - 3, status_lines.end()),
              (std::vector<std::string>{"Installed version: Not installed", "Latest version: 13.40",
                                        "Update available: yes"}));

    const CliRun install = user.run({"install"});
    EXPECT_EQ(install.exit_code, 0) << install.err;
    const auto install_lines = lines_of(install.out);
    ASSERT_FALSE(install_lines.empty());
    EXPECT_EQ(install_lines.back(), "✅ Installation completed!");
    // The final figure must appear among the plain progress lines.
    EXPECT_NE(std::find(install_lines.begin(), install_lines.end(), "Installing: 100%"), install_lines.end());
    // The download fills the stretch from 10 to 40: the percentages only go forward.
    std::vector<int> percents;
    for (const auto& line : install_lines) {
        if (line.rfind("Installing: ", 0) == 0) {
            // Offset 12 skips "Installing: "; stoi reads the leading digits, so "Installing: 55%"
            // gives 55.
            percents.push_back(std::stoi(line.substr(12)));
        }
    }
    // The figures may repeat but never fall, and the first is 10, the step before the download.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << testing::PrintToString(percents);
    EXPECT_EQ(percents.front(), 10);
    // The archive's top folder Kelmora/ is not kept: bin/Kelmora.exe lands directly in the client
    // folder, and version.txt holds the configured version.
    EXPECT_EQ(read_file(user.client() / "version.txt"), "13.40");
    EXPECT_EQ(read_file(user.client() / "bin" / "Kelmora.exe"), "game");

    const CliRun again = user.run({"install"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(lines_of(again.out).back(), "✅ Kelmora 13.40 is up to date");
    // Finding 13.40 installed, the second install made no request, so the server still counts one.
    EXPECT_EQ(server.requests_for("/client.zip").size(), 1u);

    const CliRun forced = user.run({"install", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    // --force downloads again, a second request, and options.ini holds the archive's x=1
    // afterwards.
    EXPECT_EQ(server.requests_for("/client.zip").size(), 2u);
    EXPECT_EQ(read_file(user.client() / "conf" / "options.ini"), "x=1");
}

// repair --check compares the installed client with the record of its installation: exit 0 when
// it matches, 1 with what differs, and 1 with the reason when there is no record to go by. The
// player's protected folders are not in the record.
TEST(KelmoraCli, RepairCheckSaysHowTheClientDiffersFromTheRecordOfItsInstallation)
{
    FixtureServer server;
    CliUser user;
    const fs::path archive = user.dir / "client.zip";
    // Larger than the piece a CRC-32 is computed over at a time.
    const std::string world(200000, 'd');
    ZipBuilder()
        .file("Kelmora/bin/Kelmora.exe", "game")
        .file("Kelmora/data/world.dat", world)
        .file("Kelmora/conf/options.ini", "x=1")
        .write(archive);
    server.serve("/client.zip", read_file(archive), "application/zip");
    user.set_config({{"version", "13.40"}, {"download_link", server.url("/client.zip")}});
    const CliRun install = user.run({"install"});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    const fs::path record = user.dir / "appdata" / "Quillmarsh" / "install_record.json";
    const std::string record_text = read_file(record);

    // Expected output for a record that exists: three files checked, matches only when both lists
    // are empty, and never an unreadable file.
    const auto differences = [](ordered_json missing, ordered_json changed) {
        return ordered_json{{"record", true},
                            {"version", "13.40"},
                            {"files_checked", 3},
                            {"matches", missing.empty() && changed.empty()},
                            {"missing_files", missing},
                            {"changed_files", changed},
                            {"unreadable_files", ordered_json::array()}};
    };
    // Standard error for any row with exactly one changed file.
    const std::string one_changed =
        "kelmora: the client differs from the record of its installation: 0 missing, 1 changed, 0 unreadable\n";
    struct Row
    {
        const char* name;
        std::function<void()> change;
        int exit_code;
        ordered_json out;
        std::string err_starts;
    };
    // Row order does not matter for the files a row may change: the loop writes Kelmora.exe,
    // world.dat and the record back before each change.
    const std::vector<Row> rows = {
        {"untouched, the player's settings changed",
         [&] { write_file(user.client() / "conf" / "options.ini", "x=2, the player's"); }, 0,
         differences(ordered_json::array(), ordered_json::array()), ""},
        {"a file changed by the player, of the same size",
         [&] { write_file(user.client() / "data" / "world.dat", world.substr(1) + "e"); }, 1,
         differences(ordered_json::array(), {{{"name", "data/world.dat"},
                                              {"recorded_size", 200000},
                                              {"size", 200000},
                                              {"recorded_crc32", "f62a151c"},
                                              {"crc32", "812d258a"}}}),
         one_changed},
        {"a file cut short", [&] { write_file(user.client() / "bin" / "Kelmora.exe", "ga"); }, 1,
         differences(ordered_json::array(), {{{"name", "bin/Kelmora.exe"}, {"recorded_size", 4}, {"size", 2}}}),
         one_changed},
        {"a file removed", [&] { fs::remove(user.client() / "bin" / "Kelmora.exe"); }, 1,
         differences({"bin/Kelmora.exe"}, ordered_json::array()),
         "kelmora: the client differs from the record of its installation: 1 missing, 0 changed, 0 unreadable\n"},
        {"no record",
         [&] { fs::remove(record); },
         1,
         {{"record", false}, {"reason", "there is no installation record (" + record.string() + ")"}},
         "kelmora: nothing to compare the client with: there is no installation record"},
        {"a record cut short", [&] { write_file(record, record_text.substr(0, record_text.size() / 2)); }, 1, nullptr,
         "kelmora: nothing to compare the client with: the installation record " + record.string() +
             " is damaged: it is not valid JSON (cut short?): "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // options.ini is not written back, so the first row's change stays for the later rows,
        // which still expect only the listed differences.
        write_file(user.client() / "bin" / "Kelmora.exe", "game");
        write_file(user.client() / "data" / "world.dat", world);
        write_file(record, record_text);
        row.change();
        const CliRun run = user.run({"repair", "--check"});
        EXPECT_EQ(run.exit_code, row.exit_code);
        // Parsed without exceptions; output that is not JSON becomes a discarded value, which
        // compares unequal to any row's expectation.
        const ordered_json out = ordered_json::parse(run.out, nullptr, false);
        // A null expectation checks only record:false; the damaged record's other output is not
        // compared.
        if (row.out.is_null()) {
            EXPECT_EQ(out["record"], false) << run.out;
        } else {
            EXPECT_EQ(out, row.out);
        }
        EXPECT_EQ(run.err.rfind(row.err_starts, 0), 0u) << run.err;
        // Standard error must be empty exactly when no message is expected.
        EXPECT_EQ(row.err_starts.empty(), run.err.empty()) << run.err;
    }
}

// While another launcher holds the installation directory, the commands that change the client
// folder refuse at once and say why; the others still answer.
TEST(KelmoraCli, CommandsThatChangeTheClientWaitForTheLauncherThatHoldsTheDirectory)
{
    FixtureServer server;
    CliUser user;
    const fs::path archive = user.dir / "client.zip";
    ZipBuilder().file("Kelmora/bin/Kelmora.exe", "game").write(archive);
    server.serve("/client.zip", read_file(archive), "application/zip");
    user.set_config({{"version", "13.40"}, {"download_link", server.url("/client.zip")}});
    const fs::path installation = user.dir / "appdata" / "Quillmarsh";
    fs::create_directories(installation);
    std::error_code error;
    // Holding launcher.lock in the installation folder, as a running launcher window would, makes
    // the folder busy for the program.
    auto window = platform::FileLock::try_lock((installation / "launcher.lock").string(), error);
    ASSERT_TRUE(window) << error.message();

    const std::string busy = "kelmora: the launcher is busy: another Kelmora launcher is using " +
                             installation.string() + ". Close it, or wait until it has finished, and try again.\n";
    for (const QStringList& command : {QStringList{"install"}, QStringList{"minimap", "with-markers"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const CliRun run = user.run(command);
        EXPECT_EQ(run.exit_code, 1);
        // Only the tail of standard error is compared; min keeps substr's start at 0 when the
        // output is shorter than the message.
        EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), busy.size())), busy) << run.err;
    }
    // Neither refused command reached the server.
    EXPECT_TRUE(server.requests_for("/client.zip").empty());
    EXPECT_EQ(user.run({"status"}).exit_code, 0);

    // Releasing the lock lets the same install go through.
    window.reset();
    EXPECT_EQ(user.run({"install"}).exit_code, 0);
    EXPECT_EQ(read_file(user.client() / "bin" / "Kelmora.exe"), "game");
}

TEST(KelmoraCli, ReportsFailuresWithExitStatusOne)
{
    FixtureServer server;
    CliUser user;
    // The download address names a path the server does not serve, so the install must fail.
    user.set_config({{"version", "13.40"}, {"download_link", server.url("/missing.zip")}});
    const CliRun install = user.run({"install"});
    EXPECT_EQ(install.exit_code, 1);
    EXPECT_EQ(install.err.rfind("kelmora: ❌ Installation failed: ", 0), 0u) << install.err;
    // A failed install leaves no version.txt behind.
    EXPECT_FALSE(fs::exists(user.client() / "version.txt"));

    // A configuration without the launcher's update switched on: a record saying so.
    const CliRun check = user.run({"self-update", "--check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(lines_of(check.out).back(), R"({"available":false})");
    // None at all: no record.
    user.set_config(ordered_json::object());
    const CliRun unknown = user.run({"self-update", "--check"});
    EXPECT_EQ(unknown.exit_code, 1);
    // With no configuration at all, standard output ends with null and the exit status is 1.
    EXPECT_EQ(lines_of(unknown.out).back(), "null");
    EXPECT_EQ(unknown.err, "kelmora: could not determine the launcher update status\n");

    const CliRun play = user.run({"play"});
    EXPECT_EQ(play.exit_code, 1);
    // With no client installed, PLAY fails with status 1 and a message on standard error.
    EXPECT_EQ(play.err.rfind("kelmora: ❌ Failed to launch: ", 0), 0u) << play.err;
}

// The count alone as the last line, after the lookup's debug lines; no count, no line and status 1.
TEST(KelmoraCli, PrintsThePlayersOnline)
{
    FixtureServer server;
    // The endpoint answers with a JSON count of 42.
    server.serve("/api/online", R"({"online": 42})", "application/json");
    CliUser user;
    // Points the site and the endpoint at the local server and turns on the debug lines that the
    // checks below look for.
    const auto site = [&](const std::string& endpoint) {
        return std::vector<std::pair<QString, QString>>{
            {"KELMORA_GAME_WEBSITE_URL", QString::fromStdString(server.url(""))},
            {"PLAYERS_API_ENDPOINTS", QString::fromStdString(server.url(endpoint))},
            {"LAUNCHER_DEBUG_PLAYERS", "1"}};
    };
    const CliRun found = user.run({"players"}, site("/api/online"));
    EXPECT_EQ(found.exit_code, 0) << found.err;
    const auto lines = lines_of(found.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "42");
    // At least one line before the count must be a debug line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end() - 1, [](const std::string& line) {
        return line.rfind("[players-debug] ", 0) == 0;
    })) << found.out;

    // With --no-scrape and an endpoint the server does not serve, only debug lines and lines
    // starting with 📁 may appear on standard output.
    const CliRun none = user.run({"players", "--no-scrape"}, site("/api/missing"));
    EXPECT_EQ(none.exit_code, 1);
    for (const auto& line : lines_of(none.out)) {
        EXPECT_TRUE(line.rfind("[players-debug] ", 0) == 0 || line.rfind("📁 ", 0) == 0) << "no count line: " << line;
    }
    EXPECT_EQ(none.err, "kelmora: no count of players online could be found\n");
}

// The file commands print one JSON value on standard output and their messages on standard error.
TEST(KelmoraCli, FileCommandsPrintTheirResultsAsJson)
{
    CliUser user;
    const fs::path source = user.dir / "source";
    write_file(source / "minimap" / "m.dat", "map");
    write_file(source / "conf" / "c.ini", "x");
    // Parsed without exceptions, so output that is not JSON shows as a failed comparison.
    const auto json_of = [](const CliRun& run) { return ordered_json::parse(run.out, nullptr, false); };
    const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };

    // ../../etc is refused while minimap is still backed up, and the refusal alone makes the exit
    // status 1.
    const CliRun backup = user.run({"backup", path(source), path(user.dir / "backup"), "minimap", "../../etc"});
    EXPECT_EQ(backup.exit_code, 1) << "an item refused: " << backup.err;
    const auto backed_up = json_of(backup);
    ASSERT_TRUE(backed_up.is_object()) << backup.out;
    std::vector<std::string> members;
    for (const auto& [name, value] : backed_up.items()) {
        members.push_back(name);
    }
    // ordered_json keeps the printed order of members, so this checks both their names and their
    // order.
    EXPECT_EQ(members, (std::vector<std::string>{"timestamp", "backed_up_items", "backup_path"}));
    // minimap holds one 3-byte file, hence size 3.
    EXPECT_EQ(backed_up["backed_up_items"], ordered_json::parse(R"([{"name":"minimap","type":"directory","size":3}])"));
    EXPECT_NE(backup.err.find("Warning: Could not backup ../../etc: "), std::string::npos) << backup.err;
    EXPECT_NE(backup.err.find("kelmora: could not back up ../../etc\n"), std::string::npos) << backup.err;
    // The refused item was not written into the test folder.
    EXPECT_FALSE(fs::exists(user.dir / "etc"));

    const CliRun restore = user.run({"restore", path(user.dir / "backup"), path(user.dir / "target")});
    EXPECT_EQ(restore.exit_code, 0) << restore.err;
    EXPECT_EQ(json_of(restore), ordered_json::parse(R"(["minimap"])"));
    EXPECT_EQ(read_file(user.dir / "target" / "minimap" / "m.dat"), "map");

    const fs::path archive = user.dir / "client.zip";
    ZipBuilder().file("minimap/m.dat", "map").file("conf/c.ini", "x").write(archive);
    // --exclude conf leaves conf/c.ini out, and the output lists it under skipped_files.
    const CliRun extract = user.run({"extract", path(archive), path(user.dir / "extracted"), "--exclude", "conf"});
    EXPECT_EQ(extract.exit_code, 0) << extract.err;
    EXPECT_EQ(json_of(extract),
              ordered_json::parse(R"({"extracted_files":["minimap/m.dat"],"skipped_files":["conf/c.ini"]})"));
    const CliRun verify = user.run({"verify", path(archive), path(user.dir / "extracted")});
    // conf/c.ini was not extracted, so verification reports it missing and exits 1.
    EXPECT_EQ(verify.exit_code, 1) << "a file of the archive is missing";
    EXPECT_EQ(json_of(verify)["missing_files"], ordered_json::parse(R"(["conf/c.ini"])"));

    const CliRun size = user.run({"size", path(source)});
    // The two source files, of 3 and 1 bytes, add up to 4.
    EXPECT_EQ(size.out, "4\n");
    const CliRun info = user.run({"info", path(source)});
    EXPECT_EQ(json_of(info)["file_count"], 2);

    struct Refusal
    {
        QStringList arguments;
        std::string out;
        std::string err;
    };
    // A missing folder prints null on standard output; an archive that cannot be opened prints
    // nothing there.
    const std::vector<Refusal> refusals = {
        {{"restore", path(user.dir / "none"), path(user.dir / "target")},
         "null\n",
         "kelmora: there is no backup folder " + (user.dir / "none").string() + "\n"},
        {{"info", path(user.dir / "none")},
         "null\n",
         "kelmora: there is no folder " + (user.dir / "none").string() + "\n"},
        {{"extract", path(source / "conf" / "c.ini"), path(user.dir / "out")}, "", "kelmora: Could not open archive "},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.arguments.join(' ').toStdString());
        const CliRun run = user.run(refusal.arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, refusal.out);
        EXPECT_EQ(run.err.rfind(refusal.err, 0), 0u) << run.err;
    }
    EXPECT_FALSE(fs::exists(user.dir / "out")) << "nothing written for an archive that cannot be read";
}

// A file command whose work failed in any part exits with 1 and says what failed, whatever JSON it
// printed; what the player had stays. A FIFO given as an archive is refused at once.
TEST(KelmoraCli, FileCommandsExitNonZeroWhenAnyPartFailed)
{
    CliUser user;
    const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    // A backup whose conf cannot be copied back: it holds a FIFO, which is no file to copy.
    write_file(user.dir / "backup" / "conf" / "options.ini", "backed up");
    write_file(user.dir / "backup" / "minimap" / "m.dat", "backed up map");
    write_file(user.dir / "target" / "conf" / "options.ini", "the player's");
    write_file(user.dir / "target" / "minimap" / "m.dat", "the player's map");
    // An archive entry whose folder is a file in the way.
    ZipBuilder().file("data/a.txt", "a").file("b.txt", "b").write(user.dir / "client.zip");
    write_file(user.dir / "out" / "data", "a file where the folder goes");
#ifndef _WIN32
    // The FIFO in the backup's conf makes restoring conf fail; the one named pipe.zip is given as
    // an archive.
    ASSERT_EQ(::mkfifo((user.dir / "backup" / "conf" / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((user.dir / "pipe.zip").c_str(), 0600), 0);
#else
    // On Windows the test ends here, before any row runs.
    GTEST_SKIP() << "FIFOs are POSIX";
#endif
    struct Row
    {
        QStringList arguments;
        std::string out;
        std::vector<std::string> err_holds;
    };
    const std::string none = (user.dir / "none").string();
    const std::vector<Row> rows = {
        {{"backup", path(user.dir / "none"), path(user.dir / "backup2")},
         "null\n",
         {"kelmora: there is no folder " + none + "\n"}},
        {{"size", path(user.dir / "none")}, "null\n", {"kelmora: there is no folder " + none + "\n"}},
        {{"restore", path(user.dir / "backup"), path(user.dir / "target"), "conf", "minimap"},
         "[\"minimap\"]\n",
         {"Warning: Could not restore conf: ", "kelmora: could not restore conf\n"}},
        {{"extract", path(user.dir / "client.zip"), path(user.dir / "out")},
         "{\"extracted_files\":[\"b.txt\"],\"skipped_files\":[]}\n",
         {"Warning: Could not extract data/a.txt: ", "kelmora: could not extract data/a.txt\n"}},
        {{"verify", path(user.dir / "pipe.zip"), path(user.dir / "out")},
         "",
         {"Error during extraction verification: Could not open archive " + (user.dir / "pipe.zip").string() +
          ": it is not a regular file\n"}},
        {{"extract", path(user.dir / "pipe.zip"), path(user.dir / "out2")},
         "",
         {"kelmora: Could not open archive " + (user.dir / "pipe.zip").string() + ": it is not a regular file\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const CliRun run = user.run(row.arguments);
        EXPECT_EQ(run.exit_code, 1);
        // verify's standard output is not compared; only its exit status and messages are.
        if (row.arguments[0] != "verify") {
            EXPECT_EQ(run.out, row.out);
        }
        for (const auto& part : row.err_holds) {
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " in:\n" << run.err;
        }
    }
    // The failed conf restore left the player's file, while minimap was restored from the backup.
    EXPECT_EQ(read_file(user.dir / "target" / "conf" / "options.ini"), "the player's");
    EXPECT_EQ(read_file(user.dir / "target" / "minimap" / "m.dat"), "backed up map");
    // Exactly two entries, conf and minimap, remain in the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(user.dir / "target"), fs::directory_iterator()), 2)
        << "no copy or moved-aside entry left beside the target's";
    // The failed backup of a missing folder and the refused FIFO extraction created no output
    // folder.
    EXPECT_FALSE(fs::exists(user.dir / "backup2"));
    EXPECT_FALSE(fs::exists(user.dir / "out2"));
}

} // namespace
} // namespace kelmora::test
