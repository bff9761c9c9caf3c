// The packaged Windows launcher under Wine, on a virtual X display of its own: the installer puts
// it where the player can replace it, its window stands as on Linux and writes the same first-run
// settings, the uninstaller leaves the game alone; against the demo services it installs the
// Windows demo client and PLAY starts it; and it replaces itself with a signed newer release
// through its update script under Wine's cmd, refusing one it cannot trust.

#include "install/client_archive.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

QString text_of(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

QString log(const char* text)
{
    return QStringLiteral("log: ") + QString::fromUtf8(text);
}

// Runs a short program to its end; its output, or no value when it failed.
std::optional<QString>
output_of(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    Program run(program, arguments, environment);
    const auto code = run.wait_for_exit();
    if (code != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << " failed:\n"
                      << run.transcript();
        return std::nullopt;
    }
    return run.lines().join(QLatin1Char('\n'));
}

// An X server of this test's own (Xvfb picks a free display number and names it).
class VirtualDisplay
{
public:
    VirtualDisplay()
        : xvfb_(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                QProcessEnvironment::systemEnvironment())
    {
        if (const auto number = xvfb_.wait_for_line([](const QString& line) { return !line.isEmpty(); })) {
            name_ = QLatin1Char(':') + number->trimmed();
        }
    }

    bool ready() const { return !name_.isEmpty(); }
    const QString& name() const { return name_; }

    // The size of the top-level window with this title, as the X server has it ("700x600"); empty
    // while there is none.
    QString window_size(const QString& title)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name_);
        Program tree(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, environment);
        if (tree.wait_for_exit() != 0) {
            return {};
        }
        const QRegularExpression window(
            QStringLiteral("\"%1\": \\(.*\\)\\s+(\\d+x\\d+)\\+").arg(QRegularExpression::escape(title)));
        for (const QString& line : tree.lines()) {
            if (const auto match = window.match(line); match.hasMatch()) {
                return match.captured(1);
            }
        }
        return {};
    }

    // Clicks at a point of the window with this title (window coordinates). The display has no
    // window manager to activate windows: the click goes to the window under the pointer.
    bool click(const QString& title, int x, int y)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name_);
        return output_of(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                          QLatin1Char('^') + title + QLatin1Char('$'), QStringLiteral("mousemove"),
                          QStringLiteral("--window"), QStringLiteral("%1"), QString::number(x), QString::number(y),
                          QStringLiteral("click"), QStringLiteral("1")},
                         environment)
            .has_value();
    }

    // The colour of a point of the window with this title (window coordinates) as the window holds
    // it: red, green and blue from 0 to 255; no value while there is no such window.
    std::optional<std::array<int, 3>> pixel(const QString& title, int x, int y)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name_);
        Program search(QStringLiteral("xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QLatin1Char('^') + title + QLatin1Char('$')},
                       environment);
        if (search.wait_for_exit() != 0 || search.lines().isEmpty()) {
            return std::nullopt;
        }
        // ImageMagick's text format: "0,0: (255,53,217)  #FF35D9  srgb(255,53,217)".
        Program import(QStringLiteral("import"),
                       {QStringLiteral("-window"), search.lines().first(), QStringLiteral("-crop"),
                        QStringLiteral("1x1+%1+%2").arg(x).arg(y), QStringLiteral("-depth"), QStringLiteral("8"),
                        QStringLiteral("txt:-")},
                       environment);
        if (import.wait_for_exit() != 0) {
            return std::nullopt;
        }
        const QRegularExpression values(QStringLiteral("0,0: \\((\\d+),(\\d+),(\\d+)\\)"));
        const auto match = values.match(import.lines().join(QLatin1Char('\n')));
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        return std::array<int, 3>{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
    }

private:
    Program xvfb_;
    QString name_;
};

// The Wine prefix of these tests (tests/windows/wine-run-launcher.sh makes it once), its player's
// folders, and the environment of a Windows program started in it on a display. Every program
// still running in it is ended when the test ends.
class WinePrefix
{
public:
    explicit WinePrefix(const VirtualDisplay& display) : run_(QString::fromStdString(built_file(KELMORA_WINE_RUN)))
    {
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("DISPLAY"), display.name());
        environment_.insert(QStringLiteral("KELMORA_ECHO_WINDOW_TEXT"), QStringLiteral("1"));
        offline(environment_);
        // Made by the first program that runs in it; `wineboot` then names the player's folder.
        output_of(run_, {QStringLiteral("wineboot")}, environment_);
        const fs::path users = fs::path(built_file(KELMORA_WINE_PREFIX)) / "drive_c" / "users";
        for (const auto& entry : fs::directory_iterator(users)) {
            if (entry.path().filename() != "Public" && fs::is_directory(entry.path() / "AppData")) {
                profile_ = entry.path();
            }
        }
        // What an earlier test left.
        for (const fs::path& path : {programs_folder(), game_folder(), start_menu_entry(), desktop_shortcut()}) {
            fs::remove_all(path);
        }
    }
    ~WinePrefix() { end_all(); }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // Points the launcher's services at a closed port, so that nothing reaches the internet.
    static void offline(QProcessEnvironment& environment)
    {
        const QString nowhere = QStringLiteral("http://127.0.0.1:9");
        for (const char* name : {"LAUNCHER_CONFIG_URL", "KELMORA_GITHUB_API_URL", "KELMORA_GITHUB_RAW_URL",
                                 "KELMORA_GAME_WEBSITE_URL", "KELMORA_MINIMAP_SERVICE_URL"}) {
            environment.insert(QString::fromLatin1(name), nowhere);
        }
    }

    // Starts a Windows program in the prefix.
    std::unique_ptr<Program> start(const fs::path& program,
                                   const QStringList& arguments = {},
                                   const QProcessEnvironment& extra = {},
                                   const fs::path& working_dir = {}) const
    {
        QProcessEnvironment environment = environment_;
        environment.insert(extra);
        return std::make_unique<Program>(run_, QStringList{text_of(program)} + arguments, environment,
                                         text_of(working_dir));
    }

    void end_all() const { Program(run_, {QStringLiteral("--end-all")}, environment_).wait_for_exit(); }
    bool wait_all() const { return Program(run_, {QStringLiteral("--wait-all")}, environment_).wait_for_exit() == 0; }

    bool ready() const { return !profile_.empty(); }
    fs::path programs_folder() const { return profile_ / "AppData" / "Local" / "Programs" / "Kelmora Launcher"; }
    fs::path game_folder() const { return profile_ / "AppData" / "Roaming" / "Quillmarsh"; }
    fs::path start_menu_entry() const
    {
        return profile_ / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
               "Kelmora Launcher.lnk";
    }
    fs::path desktop_shortcut() const { return profile_ / "Desktop" / "Kelmora Launcher.lnk"; }

private:
    QString run_;
    QProcessEnvironment environment_;
    fs::path profile_;
};

const QString window_title = QStringLiteral("Quillmarsh Launcher");
// A point of the sun behind the logo (window coordinates).
constexpr int sun_x = 270;
constexpr int sun_y = 120;
const QString first_run_line = log("📁 Installation directory set to %APPDATA% location: ");

bool starts_with_first_run_line(const QString& line)
{
    return line.startsWith(first_run_line);
}

// The settings file the Linux launcher writes on a player's first start, with the same services.
std::string linux_first_run_settings()
{
    TempDir dir;
    for (const char* folder : {"appdata", "tmp", "runtime"}) {
        fs::create_directories(dir / folder);
    }
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    WinePrefix::offline(environment);
    environment.insert(QStringLiteral("APPDATA"), text_of(dir / "appdata"));
    environment.insert(QStringLiteral("TMPDIR"), text_of(dir / "tmp"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), text_of(dir / "runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KELMORA_ECHO_WINDOW_TEXT"), QStringLiteral("1"));
    Program launcher(QString::fromStdString(built_file(KELMORA_LINUX_LAUNCHER)), {}, environment);
    EXPECT_TRUE(launcher.wait_for_line(starts_with_first_run_line)) << launcher.transcript();
    const fs::path settings = dir / "appdata" / "Quillmarsh" / "launcher_config.json";
    EXPECT_TRUE(eventually([&] { return fs::exists(settings); }));
    return read_file(settings);
}

TEST(WindowsLauncher, InstallsForThePlayerStandsAsOnLinuxAndUninstallsLeavingTheGame)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    WinePrefix wine(display);
    ASSERT_TRUE(wine.ready());

    const auto setup = wine.start(built_file(KELMORA_WINDOWS_SETUP), {QStringLiteral("/S")});
    ASSERT_EQ(setup->wait_for_exit(), std::optional<int>(0)) << setup->transcript();
    const fs::path installed = wine.programs_folder() / "zididoreradezuv.exe";
    ASSERT_TRUE(fs::is_regular_file(installed));
    EXPECT_TRUE(read_file(installed) == read_file(built_file(KELMORA_WINDOWS_LAUNCHER)));
    EXPECT_TRUE(fs::is_regular_file(wine.programs_folder() / "Uninstall.exe"));
    EXPECT_TRUE(fs::is_regular_file(wine.start_menu_entry()));
    // Ticked unless the player unticks it.
    EXPECT_TRUE(fs::is_regular_file(wine.desktop_shortcut()));

    const auto launcher = wine.start(installed);
    ASSERT_TRUE(launcher->wait_for_line(starts_with_first_run_line)) << launcher->transcript();
    const fs::path settings = wine.game_folder() / "launcher_config.json";
    ASSERT_TRUE(eventually([&] { return fs::exists(settings); }, launcher.get()));
    const std::string first_run_settings = linux_first_run_settings();
    EXPECT_EQ(read_file(settings), first_run_settings);
    QString size;
    EXPECT_TRUE(eventually(
        [&] {
            size = display.window_size(window_title);
            return !size.isEmpty();
        },
        launcher.get()))
        << "no window titled " << window_title.toStdString();
    EXPECT_EQ(size.toStdString(), "700x600");
    // Once faded in, the whole picture is on screen, not only what changed after the fade began: a
    // point of the sun behind the logo, which nothing repaints, shows its pink (a translucent
    // window's pixels that never reached the screen are black).
    std::optional<std::array<int, 3>> sun;
    EXPECT_TRUE(eventually(
        [&] {
            sun = display.pixel(window_title, sun_x, sun_y);
            return sun && (*sun)[0] > 200 && (*sun)[2] > 150;
        },
        launcher.get()))
        << "the window's picture is not on screen; its colour at the sun: "
        << (sun ? QString::fromLatin1("%1,%2,%3").arg((*sun)[0]).arg((*sun)[1]).arg((*sun)[2]) : QStringLiteral("none"))
               .toStdString();
    wine.end_all();

    // The player's game: the uninstaller must leave it.
    write_file(wine.game_folder() / "client" / "conf" / "options.ini", "[graphics]\r\n");
    const auto uninstall = wine.start(wine.programs_folder() / "Uninstall.exe", {QStringLiteral("/S")});
    EXPECT_EQ(uninstall->wait_for_exit(), std::optional<int>(0)) << uninstall->transcript();
    // It goes on in a copy of itself, so that it can remove its own file.
    EXPECT_TRUE(wine.wait_all());
    EXPECT_FALSE(fs::exists(wine.programs_folder()));
    EXPECT_FALSE(fs::exists(wine.start_menu_entry()));
    EXPECT_FALSE(fs::exists(wine.desktop_shortcut()));
    EXPECT_EQ(read_file(wine.game_folder() / "client" / "conf" / "options.ini"), "[graphics]\r\n");
    EXPECT_EQ(read_file(settings), first_run_settings);
}

// The portable ZIP: a folder named as the ZIP, holding the executable and the flag that keeps its
// game installation beside it.
TEST(WindowsLauncher, PortableZipHoldsTheExecutableAndItsFlag)
{
    TempDir dir;
    const fs::path zip = built_file(KELMORA_WINDOWS_PORTABLE_ZIP);
    extract_archive(zip.string(), (dir / "portable").string());
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "portable")) {
        names.push_back(fs::relative(entry.path(), dir / "portable").generic_string());
    }
    std::sort(names.begin(), names.end());
    const std::string folder = zip.stem().string();
    EXPECT_EQ(names, (std::vector<std::string>{folder, folder + "/portable.flag", folder + "/zididoreradezuv.exe"}));
    EXPECT_TRUE(read_file(dir / "portable" / folder / "zididoreradezuv.exe") ==
                read_file(built_file(KELMORA_WINDOWS_LAUNCHER)));
}

// A copy of the packaged launcher in a folder of its own, started against demo services that serve
// the Windows demo client.
class DemoRun
{
public:
    explicit DemoRun(const QStringList& options = {})
        : services(built_file(KELMORA_DEMO_SERVICES), built_file(KELMORA_WINDOWS_DEMO_CLIENT), "13.40", options)
    {
        fs::create_directories(executable.parent_path());
        fs::copy_file(built_file(KELMORA_WINDOWS_LAUNCHER), executable);
    }

    std::unique_ptr<Program> start(const WinePrefix& wine) const
    {
        QProcessEnvironment environment;
        for (const char* name : {"LAUNCHER_CONFIG_URL", "KELMORA_GITHUB_API_URL", "KELMORA_GITHUB_RAW_URL",
                                 "KELMORA_GAME_WEBSITE_URL", "KELMORA_MINIMAP_SERVICE_URL", "KELMORA_CONFIG_REPO_OWNER",
                                 "KELMORA_CONFIG_REPO_NAME", "KELMORA_RELEASE_SIGNING_KEY"}) {
            if (const std::string value = services.setting(name); !value.empty()) {
                environment.insert(QString::fromLatin1(name), QString::fromStdString(value));
            }
        }
        return wine.start(executable, {}, environment, executable.parent_path());
    }

    TempDir dir;
    const fs::path executable = dir / "launcher" / "zididoreradezuv.exe";
    DemoServices services;
};

const QString installed_line = log("🎉 Installation completed successfully!");
// The middle of the PLAY button in the 700×600 window (the layout puts it there on every system).
constexpr int play_button_x = 350;
constexpr int play_button_y = 367;

TEST(WindowsLauncher, InstallsTheWindowsDemoClientAndPlayStartsIt)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    WinePrefix wine(display);
    ASSERT_TRUE(wine.ready());
    DemoRun run;
    ASSERT_TRUE(run.services.ready());

    const auto launcher = run.start(wine);
    ASSERT_TRUE(launcher->wait_for(installed_line)) << launcher->transcript();
    const fs::path bin = wine.game_folder() / "client" / "bin";
    EXPECT_TRUE(read_file(bin / "Quillmarsh.exe") == read_file(built_file(KELMORA_WINDOWS_DEMO_CLIENT)));
    EXPECT_EQ(read_file(wine.game_folder() / "client" / "version.txt"), "13.40");

    ASSERT_TRUE(display.click(window_title, play_button_x, play_button_y));
    ASSERT_TRUE(eventually([&] { return fs::exists(bin / "launches.log"); }, launcher.get())) << launcher->transcript();
    const auto record = nlohmann::json::parse(read_file(bin / "launches.log"), nullptr, false);
    ASSERT_TRUE(record.is_object()) << read_file(bin / "launches.log");
    // Started in its own folder, as Windows names it.
    EXPECT_TRUE(record.value("cwd", std::string()).ends_with("\\Quillmarsh\\client\\bin")) << record.dump();
}

// On Linux a Windows client starts through Wine: the Linux command-line program installs the
// Windows demo client from the demo services, and `kelmora play` starts it through the Wine that
// KELMORA_WINE names, in the client's own folder.
TEST(WindowsLauncher, TheLinuxLauncherStartsAWindowsClientThroughWine)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    WinePrefix wine(display);
    ASSERT_TRUE(wine.ready());
    DemoServices services(built_file(KELMORA_DEMO_SERVICES), built_file(KELMORA_WINDOWS_DEMO_CLIENT), "13.40");
    ASSERT_TRUE(services.ready());
    TempDir dir;
    for (const char* folder : {"appdata", "tmp", "runtime"}) {
        fs::create_directories(dir / folder);
    }
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    QProcessEnvironment environment = services.launcher_environment(dir / "appdata", dir / "tmp", dir / "runtime");
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("KELMORA_WINE"), text_of(fs::absolute(built_file(KELMORA_WINE_RUN))));
    const QString kelmora = QString::fromStdString(built_file(KELMORA_LINUX_CLI));

    Program install(kelmora, {QStringLiteral("install")}, environment);
    ASSERT_EQ(install.wait_for_exit(), std::optional<int>(0)) << install.transcript();
    const fs::path bin = dir / "appdata" / "Quillmarsh" / "client" / "bin";
    EXPECT_TRUE(read_file(bin / "Quillmarsh.exe") == read_file(built_file(KELMORA_WINDOWS_DEMO_CLIENT)));

    Program play(kelmora, {QStringLiteral("play")}, environment);
    EXPECT_EQ(play.wait_for_exit(), std::optional<int>(0)) << play.transcript();
    ASSERT_TRUE(eventually([&] { return fs::exists(bin / "launches.log"); })) << play.transcript();
    const auto record = nlohmann::json::parse(read_file(bin / "launches.log"), nullptr, false);
    ASSERT_TRUE(record.is_object()) << read_file(bin / "launches.log");
    // Wine names the Linux folder as a Windows one on its Z: drive.
    EXPECT_TRUE(record.value("cwd", std::string()).ends_with("\\Quillmarsh\\client\\bin")) << record.dump();
}

TEST(WindowsLauncher, ReplacesItselfWithASignedNewerReleaseThroughItsScriptAndRefusesAnUntrustedOne)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    WinePrefix wine(display);
    ASSERT_TRUE(wine.ready());
    // The newer "launcher" is the demo client, which records where it was started from.
    const std::string newer = built_file(KELMORA_WINDOWS_DEMO_CLIENT);
    const QStringList publish = {QStringLiteral("--launcher"),         QString::fromStdString(newer),
                                 QStringLiteral("--launcher-asset"),   QStringLiteral("zididoreradezuv.exe"),
                                 QStringLiteral("--launcher-version"), QStringLiteral("2.0.1")};
    {
        SCOPED_TRACE("signed with another key");
        DemoRun run(publish + QStringList{QStringLiteral("--launcher-other-key")});
        ASSERT_TRUE(run.services.ready());
        const std::string original = read_file(run.executable);
        const auto launcher = run.start(wine);
        ASSERT_TRUE(launcher->wait_for_line([](const QString& line) {
            return line.startsWith(log("❌ Launcher self-update failed: "));
        })) << launcher->transcript();
        EXPECT_TRUE(launcher->running());
        wine.end_all();
        EXPECT_TRUE(read_file(run.executable) == original) << "the executable was changed";
    }
    {
        SCOPED_TRACE("signed");
        DemoRun run(publish);
        ASSERT_TRUE(run.services.ready());
        const auto launcher = run.start(wine);
        ASSERT_TRUE(launcher->wait_for(log("🔁 Applying launcher update and restarting..."))) << launcher->transcript();
        // The script waits for it to end before it replaces the executable.
        EXPECT_EQ(launcher->wait_for_exit(), std::optional<int>(0)) << launcher->transcript();
        const fs::path started = run.executable.parent_path() / "launches.log";
        ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "the new launcher was never started:\n"
                                                                     << launcher->transcript();
        EXPECT_TRUE(read_file(run.executable) == read_file(newer)) << "the executable was not replaced";
    }
}

// The signing hook: with a certificate (a throwaway one here) the executable is signed so that the
// signature verifies against it; signed again, it still verifies; without one it is left as it is.
TEST(WindowsLauncher, IsSignedWhenACertificateIsGivenAndLeftAloneOtherwise)
{
    TempDir dir;
    const fs::path program = dir / "zididoreradezuv.exe";
    fs::copy_file(built_file(KELMORA_WINDOWS_LAUNCHER), program);
    const std::string unsigned_bytes = read_file(program);
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QString sign = QString::fromStdString(built_file(KELMORA_SIGN_WINDOWS_SCRIPT));

    QProcessEnvironment without = system;
    without.remove(QStringLiteral("KELMORA_SIGN_CERT"));
    ASSERT_TRUE(output_of(sign, {text_of(program)}, without));
    EXPECT_TRUE(read_file(program) == unsigned_bytes) << "signed without a certificate";

    const fs::path certificate = dir / "cert.pem";
    const fs::path key = dir / "key.pem";
    ASSERT_TRUE(output_of(QStringLiteral("openssl"),
                          {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                           QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Kelmora test signer"),
                           QStringLiteral("-addext"), QStringLiteral("extendedKeyUsage=codeSigning"),
                           QStringLiteral("-keyout"), text_of(key), QStringLiteral("-out"), text_of(certificate)},
                          system));
    QProcessEnvironment with = system;
    with.insert(QStringLiteral("KELMORA_SIGN_CERT"), text_of(certificate));
    with.insert(QStringLiteral("KELMORA_SIGN_KEY"), text_of(key));
    const QStringList verify = {QStringLiteral("verify"), QStringLiteral("-CAfile"), text_of(certificate),
                                QStringLiteral("-in"), text_of(program)};
    for (const char* round : {"signed", "signed again"}) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(output_of(sign, {text_of(program)}, with));
        EXPECT_FALSE(read_file(program) == unsigned_bytes);
        EXPECT_TRUE(output_of(QStringLiteral("osslsigncode"), verify, system));
    }
    // A file changed after signing no longer verifies.
    write_file(program, read_file(program) + "changed");
    Program check(QStringLiteral("osslsigncode"), verify, system);
    EXPECT_NE(check.wait_for_exit(), std::optional<int>(0)) << check.transcript();
}

} // namespace
} // namespace kelmora::test
