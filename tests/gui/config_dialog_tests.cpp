// The "⚙️ Config" dialog: what it shows, its four actions with every box they answer with, the
// dialog's busy look while a check runs as a job, and the questions of the start-up checks waiting
// until it has closed.

#include "gui_support.h"

#include "config_dialog.h"

#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/github_fixture.h"
#include "support/release_signing.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::gui::test {
namespace {

namespace fs = std::filesystem;
using kelmora::test::FixtureServer;
using kelmora::test::Gate;
using kelmora::test::write_file;
using nlohmann::ordered_json;

// A window whose configuration is a local file and whose release source is a fixture server, and
// the dialog over it.
struct DialogWindow
{
    // The steps run in a fixed order: the installed files are written before the window reads
    // them, prompts are recorded before anything can be asked, and the dialog is made only after
    // the window's launcher check has ended.
    explicit DialogWindow(ordered_json config,
                          const std::optional<std::string>& installed = std::nullopt,
                          bool packaged = false)
    {
        if (installed) {
            // As an installation leaves them: the settings and the client's version.txt agree.
            write_file(sandbox.installation() / "launcher_config.json", R"({"last_version": ")" + *installed + R"("})");
            write_file(sandbox.installation() / "client" / "version.txt", *installed);
        }
        // A row that names download_link gets the fixture server's /client.zip in its place, so
        // the empty value in a row only asks for a direct link; it is never used as given.
        if (config.contains("download_link")) {
            config["download_link"] = server.url("/client.zip");
        }
        sandbox.set_config(config.dump());
        CoreOptions options = sandbox.options();
        // The release source is the fixture server, so every release request the tests count, such
        // as /api/repos/owner/repo/releases/latest, is one it recorded.
        options.deployment = kelmora::test::fixture_deployment(server);
        options.packaged = packaged;
        // The packaged window's own start-up check is not part of these tests: nothing to replace.
        options.self_update.launcher_executable = (sandbox.dir / "no-launcher").string();
        window = std::make_unique<GamingLauncher>(options);
        disarm_startup_check(*window);
        prompts = &RecordingPrompts::install(*window);
        // Every question is answered No until a test sets answer, so a question that was not
        // expected cannot start an installation.
        prompts->answer = false;
        // The window's own start-up work (the packaged launcher check) ends before the dialog's.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->launcher_check_pending(); }, 60000));
        // Posted events from the finished start-up work are delivered now, before the dialog
        // exists, so they cannot be mistaken for the dialog's effects.
        QCoreApplication::sendPostedEvents();
        dialog = std::make_unique<ConfigDialog>(*window);
    }

    // Looks up the button by its exact text, emoji included; when none matches, the test is marked
    // failed and nullptr is returned.
    QPushButton* button(const QString& text) const
    {
        for (auto* candidate : dialog->findChildren<QPushButton*>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // The boxes and questions shown since the window opened, as "title|text", in order of kind:
    // messages first, then questions.
    QStringList boxes() const
    {
        QStringList shown;
        for (const auto& message : prompts->messages) {
            shown << message.title + QLatin1Char('|') + message.text;
        }
        return shown + prompts->questions;
    }

    // Closed here means accepted: a dialog that is still open keeps a result that is not Accepted,
    // and a rejected one reads as not closed too.
    bool dialog_closed() const { return dialog->result() == QDialog::Accepted; }

    // Members are built in this order and destroyed in reverse, so the sandbox and server exist
    // before the constructor body uses them, and the dialog goes before the window it belongs to.
    Sandbox sandbox;
    FixtureServer server;
    std::unique_ptr<GamingLauncher> window;
    RecordingPrompts* prompts = nullptr;
    std::unique_ptr<ConfigDialog> dialog;
};

TEST(ConfigDialog, ShowsTheDirectoryTheKeptFoldersAndTheFourActions)
{
    DialogWindow w({});
    ConfigDialog& dialog = *w.dialog;
    EXPECT_EQ(dialog.windowTitle(), "⚙️ Launcher Configuration");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(500, 300));
    EXPECT_EQ(dialog.parentWidget(), w.window.get());
    EXPECT_FALSE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.styleSheet(), w.window->styleSheet());

    QStringList groups;
    // The lists are compared in the order findChildren returns them, so the order of the dialog's
    // groups, labels and buttons is checked as well as their texts.
    for (const auto* group : dialog.findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    EXPECT_EQ(groups,
              QStringList({"Installation Directory", "Protected Folders", "Kelmora Update", "Launcher Update"}));
    QStringList labels;
    for (const auto* label : dialog.findChildren<QLabel*>()) {
        labels << label->text();
    }
    // Only the first label depends on the sandbox: it shows the core's real directory, while the
    // second is fixed text whatever that directory is.
    EXPECT_EQ(labels, QStringList({"Current: " + QString::fromStdString(w.window->core().kelmora_dir()),
                                   "Installation location is fixed to %APPDATA%/Quillmarsh.",
                                   "These folders are preserved during updates:\n• minimap\n• conf\n• characterdata",
                                   "Check for the latest Kelmora client and install updates.",
                                   "Manually check for a new launcher version and install it.\nNote: Available only "
                                   "when running the packaged EXE."}));
    QStringList buttons;
    for (const auto* button : dialog.findChildren<QPushButton*>()) {
        buttons << button->text();
    }
    EXPECT_EQ(buttons, QStringList({"📂 Open Installation Folder", "🔄 Check for Kelmora Update",
                                    "🛠 Safety: Download + Install", "🧰 Check for Launcher Update", "✅ Close"}));
    // Close accepts the dialog, which is what dialog_closed reads.
    w.button("✅ Close")->click();
    EXPECT_TRUE(w.dialog_closed());
}

// The check for a newer client, for each answer of the release source and each reply.
TEST(ConfigDialog, ChecksForAClientUpdateAndOffersIt)
{
    // A row holds the remote configuration, the installed version or none, the reply to any
    // question, the boxes expected in order, and whether a download of /client.zip follows.
    struct Row
    {
        const char* name;
        ordered_json config;
        std::optional<std::string> installed;
        bool answer;
        QStringList boxes;
        bool installs;
    };
    // With nothing installed the offer says so; the two "not installed" rows expect the same offer
    // and differ only in the reply.
    const QString offer =
        "Update Available|A new update is available.\n\nCurrent: Not installed\nLatest: 13.40\n\nDownload and "
        "install now?";
    const Row rows[] = {
        {"not installed, No", {{"version", "13.40"}, {"download_link", ""}}, std::nullopt, false, {offer}, false},
        {"not installed, Yes", {{"version", "13.40"}, {"download_link", ""}}, std::nullopt, true, {offer}, true},
        {"up to date",
         {{"version", "13.40"}, {"download_link", ""}},
         "13.40",
         true,
         {"Up to date|No updates available.\nCurrent: 13.40\nLatest: 13.40"},
         false},
        // A failed check is no "Up to date": it says that it failed, and why.
        {"release source unreachable",
         {{"release_tag", "v13.40"}},
         "13.30",
         true,
         {"Update Check|Could not check for updates: HTTP 404 Not Found from {server}/api/repos/owner/repo/releases/"
          "latest"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DialogWindow w(row.config, row.installed);
        w.prompts->answer = row.answer;
        w.button("🔄 Check for Kelmora Update")->click();
        // The check runs as a job, so the test waits up to 60 s for checking() to turn false
        // before any box is compared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.dialog->checking(); }, 60000));
        QStringList boxes = row.boxes;
        // Each row's window has its own fixture server, so its URL is only known here; rows
        // without {server} are left unchanged.
        boxes.replaceInStrings(QStringLiteral("{server}"), QString::fromStdString(w.server.url("")));
        EXPECT_EQ(w.boxes(), boxes);
        // The "up to date" and unreachable rows answer Yes but are asked nothing, so the reply has
        // no effect and the dialog stays open.
        EXPECT_EQ(w.dialog_closed(), row.installs) << "No or an answer without a question leaves the dialog open";
        // Waiting until any installation started by a Yes is over makes the request count final
        // before it is read.
        EXPECT_TRUE(wait_until_over(*w.window, BusyState::installing));
        // Exactly one download follows an accepted offer; every other row makes none.
        EXPECT_EQ(w.server.requests_for("/client.zip").size(), row.installs ? 1u : 0u);
    }
}

// While the check waits on the release source, the dialog is busy and the window is not blocked;
// closing the dialog then drops the answer.
TEST(ConfigDialog, IsBusyWhileACheckRunsAndDropsTheAnswerOnceClosed)
{
    DialogWindow w({{"release_tag", "v13.40"}}, "13.30");
    const auto arrived = std::make_shared<Gate>();
    const auto may_answer = std::make_shared<Gate>();
    // The handler runs on the server's side: it marks the request's arrival, then holds the reply
    // for up to 60 s, so the dialog can be inspected while the check is under way.
    w.server.on("GET", "/api/repos/owner/repo/releases/tags/v13.40", [arrived, may_answer](const auto&, auto& res) {
        arrived->open();
        may_answer->wait(std::chrono::seconds(60));
        res.status = 404;
    });
    w.button("🔄 Check for Kelmora Update")->click();
    // Waiting for the request to arrive ensures the check is really in flight before the busy look
    // is checked.
    ASSERT_TRUE(arrived->wait(std::chrono::seconds(60)));
    EXPECT_TRUE(w.dialog->checking());
    EXPECT_EQ(w.dialog->cursor().shape(), Qt::BusyCursor);
    // Every button is disabled, so no second action can start while this check runs.
    for (const auto* button : w.dialog->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_EQ(w.window->busy_state(), BusyState::checking);
    // The window still takes a log line while the check waits on the server.
    w.window->log_message(QStringLiteral("the window goes on"));
    EXPECT_EQ(log_lines(*w.window).last(), "the window goes on");

    // The dialog is destroyed before the reply is let through; in the other order the answer could
    // arrive while the dialog still exists.
    w.dialog.reset();
    may_answer->open();
    // Once the checking state is over the job has ended, so the empty list of boxes is final.
    EXPECT_TRUE(wait_until_over(*w.window, BusyState::checking));
    EXPECT_EQ(w.boxes(), QStringList());
}

TEST(ConfigDialog, ReinstallsOnYesAndSaysSoWhenAnInstallationAlreadyRuns)
{
    DialogWindow w({{"version", "13.40"}, {"download_link", ""}}, "13.40");
    const QString question = "Force Install|This will download the latest client and reinstall it.\n\nYour "
                             "protected folders (minimap, conf, characterdata) will be preserved.\n\nProceed?";
    const QStringList log_before = log_lines(*w.window);
    // The first click is answered No: the question is asked, the dialog stays open and nothing is
    // logged.
    w.button("🛠 Safety: Download + Install")->click();
    EXPECT_EQ(w.boxes(), QStringList{question});
    EXPECT_FALSE(w.dialog_closed());
    EXPECT_EQ(log_lines(*w.window), log_before) << "No logs nothing";

    // The served archive never finishes, so the installation is still running below.
    const auto may_finish = std::make_shared<Gate>();
    // The download is held for up to 60 s and then answered 404, so the installation keeps running
    // until may_finish opens.
    w.server.on("GET", "/client.zip", [may_finish](const auto&, auto& res) {
        may_finish->wait(std::chrono::seconds(60));
        res.status = 404;
    });
    w.prompts->answer = true;
    w.button("🛠 Safety: Download + Install")->click();
    EXPECT_TRUE(w.dialog_closed());
    EXPECT_EQ(log_lines(*w.window).last(), "🛠 Starting safety download + install...");
    EXPECT_TRUE(w.window->installation_running()) << "even though the latest version is installed";

    // A second dialog over the same window; the recorded boxes are cleared so only this click's
    // boxes are compared.
    ConfigDialog again(*w.window);
    w.prompts->messages.clear();
    w.prompts->questions.clear();
    for (QPushButton* button : again.findChildren<QPushButton*>()) {
        if (button->text() == "🛠 Safety: Download + Install") {
            button->click();
        }
    }
    // boxes() lists messages before questions, so this shows that both the refusal and the
    // question came, not which came first.
    EXPECT_EQ(w.boxes(), QStringList({"Installation Running|An installation is already running; wait until it has "
                                      "finished.",
                                      question}));
    ASSERT_EQ(w.prompts->messages.size(), 1u);
    EXPECT_EQ(w.prompts->messages[0].parent, &again) << "the box belongs to the dialog";
    EXPECT_NE(again.result(), QDialog::Accepted);
    // Releasing the held download lets the window's jobs stop within 30 s, before the window and
    // server are destroyed.
    may_finish->open();
    EXPECT_TRUE(w.window->stop_jobs(std::chrono::seconds(30)));
}

// The launcher check: only the packaged executable asks; each answer has its box.
TEST(ConfigDialog, ChecksForANewerLauncherInThePackagedExecutableOnly)
{
    kelmora::test::ReleaseKey key;
    const ordered_json launcher_repository = {{"enable_auto_update", true}, {"launcher_github_username", "quill"}};
    // The latest-release path for the configured launcher_github_username; it is the only path
    // this test serves.
    const std::string latest = "/api/repos/quill/zididoreradezuv/releases/latest";
    // No row answers Yes, so the asset's download URL is never fetched; only its presence or
    // absence matters.
    const ordered_json asset = {{"name", "zididoreradezuv-linux"}, {"browser_download_url", "https://h/l"}};
    struct Row
    {
        const char* name;
        bool packaged;
        ordered_json config;
        std::optional<ordered_json> release;
        QStringList boxes;
    };
    const Row rows[] = {
        {"development run",
         false,
         launcher_repository,
         ordered_json{{"tag_name", "v2.0.1"}, {"assets", {asset}}},
         {"Not Packaged|Launcher self-update is only available in the packaged EXE."}},
        {"no launcher repository configured",
         true,
         ordered_json::object(),
         std::nullopt,
         {"Update Check|Could not determine launcher update status."}},
        {"up to date",
         true,
         launcher_repository,
         ordered_json{{"tag_name", "v2.0.0"}, {"assets", {asset}}},
         {"Up to date|No new launcher version available."}},
        {"no asset",
         true,
         launcher_repository,
         ordered_json{{"tag_name", "v2.0.1"}, {"assets", ordered_json::array()}},
         {"Update Check|No download URL provided by release."}},
        {"newer, No",
         true,
         launcher_repository,
         ordered_json{{"tag_name", "v2.0.1"}, {"assets", {asset}}},
         {"Update Launcher|A new launcher version 2.0.1 is available.\nInstall now?"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DialogWindow w(row.config, "13.40", row.packaged);
        if (row.release) {
            w.server.serve(latest, row.release->dump(), "application/json");
        }
        // Boxes shown while the window was built are cleared, so only this click's boxes are
        // compared.
        w.prompts->messages.clear();
        w.prompts->questions.clear();
        // Requests are counted from before the click, so ones made during construction do not
        // count against the development run.
        const std::size_t requests_before = w.server.requests_for(latest).size();
        w.button("🧰 Check for Launcher Update")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.dialog->checking(); }, 60000));
        QStringList boxes = row.boxes;
        boxes.replaceInStrings(QStringLiteral("{server}"), QString::fromStdString(w.server.url("")));
        EXPECT_EQ(w.boxes(), boxes);
        EXPECT_FALSE(w.dialog_closed());
        if (!row.packaged) {
            EXPECT_EQ(w.server.requests_for(latest).size(), requests_before) << "no request in a development run";
        }
    }
}

TEST(ConfigDialog, OpensTheInstallationFolderCreatingItOrSaysWhyNot)
{
    DialogWindow w({});
    const fs::path directory = w.window->core().kelmora_dir();
    // The directory is removed first, so the test shows the action creating it before opening it.
    fs::remove_all(directory);
    w.button("📂 Open Installation Folder")->click();
    EXPECT_TRUE(fs::is_directory(directory));
    ASSERT_EQ(w.prompts->opened_urls.size(), 1u);
    // The URL given to the prompts is the local-file URL of that directory.
    EXPECT_EQ(w.prompts->opened_urls[0], QUrl::fromLocalFile(QString::fromStdString(directory.string())));

    fs::remove_all(directory);
    // A file where the folder belongs makes creating it fail; the error box belongs to the main
    // window, not the dialog, and no second URL is opened.
    write_file(directory, "a file where the folder belongs");
    w.button("📂 Open Installation Folder")->click();
    ASSERT_EQ(w.prompts->messages.size(), 1u);
    EXPECT_EQ(w.prompts->messages[0].parent, w.window.get()) << "this box belongs to the main window";
    EXPECT_EQ(w.prompts->messages[0].title, "Error");
    EXPECT_TRUE(w.prompts->messages[0].text.startsWith("Failed to open folder: "))
        << w.prompts->messages[0].text.toStdString();
    EXPECT_EQ(w.prompts->opened_urls.size(), 1u);
}

// A start-up check's question that comes while the dialog is open is asked once it has closed.
TEST(ConfigDialog, TheUpdateQuestionWaitsUntilTheDialogHasClosed)
{
    DialogWindow w({});
    // The fixture's dialog is dropped so that the one opened below is the window's only
    // ConfigDialog child.
    w.dialog.reset();
    QStringList asked_while_open;
    // open_config_dialog returns only after the dialog has closed, so this timer runs while the
    // dialog is open: it raises the update question, records what was asked so far, then rejects
    // the dialog.
    QTimer::singleShot(0, w.window.get(), [&] {
        EXPECT_TRUE(w.window->config_dialog_open());
        w.window->show_update_prompt(QStringLiteral("13.30"), QStringLiteral("13.40"));
        asked_while_open = w.prompts->questions;
        auto* dialog = w.window->findChild<ConfigDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    // After the reject the held question is asked before this call returns, so the recorded
    // questions already hold it below.
    w.window->open_config_dialog();
    EXPECT_EQ(asked_while_open, QStringList());
    EXPECT_EQ(w.prompts->questions, QStringList({"🔄 Update Available|A new Kelmora version is available!\n\nCurrent: "
                                                 "13.30\nLatest: 13.40\n\nWould you like to download and install it "
                                                 "now?"}));
}

} // namespace
} // namespace kelmora::gui::test
