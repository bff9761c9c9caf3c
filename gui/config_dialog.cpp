/*
 * Builds the launcher window's modal settings dialog and runs its actions: opening the install
 * folder, checking for a client or launcher update, and starting a forced reinstall. Update checks
 * run as jobs through run_check, whose callbacks receive a QPointer to the dialog and report
 * through the window's Prompts. set_checking disables every button kept in buttons_ and shows a
 * busy cursor, and checking_ makes a second check request return at once. Installs are started on
 * the window after the dialog is accepted, and refuse_while_installing turns down an install while
 * another is running.
 */
#include "config_dialog.h"

#include "fs/files.h"
#include "gaming_launcher.h"
#include "window_jobs.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace kelmora::gui {

namespace {

QLabel* wrapped_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// An absent value and an empty one both read as the fallback, so an empty version string shows as
// "Unknown" rather than a blank.
QString or_unknown(const std::optional<std::string>& value, const QString& unknown = QStringLiteral("Unknown"))
{
    return value && !value->empty() ? QString::fromStdString(*value) : unknown;
}

QString or_unknown(const std::string& value)
{
    return or_unknown(std::optional<std::string>(value));
}

// A box's text followed by the reason of the failure, when one is known, after an empty line.
QString with_reason(const QString& text, const std::string& reason)
{
    // with_reason("Could not determine launcher update status.", "") gives the text alone; with
    // the reason "timeout" it gives the text, an empty line, then "timeout".
    return reason.empty() ? text : text + QStringLiteral("\n\n") + QString::fromStdString(reason);
}

} // namespace

ConfigDialog::ConfigDialog(GamingLauncher& window) : QDialog(&window), window_(window)
{
    setWindowTitle(QStringLiteral("⚙️ Launcher Configuration"));
    setModal(true);
    resize(500, 300);
    auto* layout = new QVBoxLayout(this);

    // Every button made here goes into buttons_, so set_checking disables them all, the Close
    // button included.
    const auto add_button = [this](QLayout* to, const QString& text, void (ConfigDialog::*action)()) {
        auto* button = new QPushButton(text);
        connect(button, &QPushButton::clicked, this, action);
        to->addWidget(button);
        buttons_.push_back(button);
    };

    auto* directory = new QGroupBox(QStringLiteral("Installation Directory"));
    auto* directory_layout = new QVBoxLayout(directory);
    directory_layout->addWidget(
        wrapped_label(QStringLiteral("Current: ") + QString::fromStdString(window_.core().kelmora_dir())));
    add_button(directory_layout, QStringLiteral("📂 Open Installation Folder"), &ConfigDialog::open_folder);
    directory_layout->addWidget(
        wrapped_label(QStringLiteral("Installation location is fixed to %APPDATA%/Quillmarsh.")));
    layout->addWidget(directory);

    auto* protected_folders = new QGroupBox(QStringLiteral("Protected Folders"));
    auto* protected_layout = new QVBoxLayout(protected_folders);
    protected_layout->addWidget(
        new QLabel(QStringLiteral("These folders are preserved during updates:\n• minimap\n• conf\n• characterdata")));
    layout->addWidget(protected_folders);

    auto* game_update = new QGroupBox(QStringLiteral("Kelmora Update"));
    auto* game_layout = new QVBoxLayout(game_update);
    game_layout->addWidget(wrapped_label(QStringLiteral("Check for the latest Kelmora client and install updates.")));
    add_button(game_layout, QStringLiteral("🔄 Check for Kelmora Update"), &ConfigDialog::do_manual_update);
    add_button(game_layout, QStringLiteral("🛠 Safety: Download + Install"), &ConfigDialog::do_force_install);
    layout->addWidget(game_update);

    auto* launcher_update = new QGroupBox(QStringLiteral("Launcher Update"));
    auto* launcher_layout = new QVBoxLayout(launcher_update);
    launcher_layout->addWidget(
        wrapped_label(QStringLiteral("Manually check for a new launcher version and install it.\nNote: Available "
                                     "only when running the packaged EXE.")));
    add_button(launcher_layout, QStringLiteral("🧰 Check for Launcher Update"),
               &ConfigDialog::do_manual_launcher_update);
    layout->addWidget(launcher_update);

    add_button(layout, QStringLiteral("✅ Close"), &ConfigDialog::accept);

    // The sheet is copied once, here: a later change to the window's sheet does not reach the
    // dialog.
    setStyleSheet(window_.styleSheet());
}

void ConfigDialog::set_checking(bool checking)
{
    // checking_ makes both check actions return at once, even when they are called other than by a
    // click on a disabled button.
    checking_ = checking;
    for (QPushButton* button : buttons_) {
        button->setEnabled(!checking);
    }
    if (checking) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

bool ConfigDialog::refuse_while_installing()
{
    // Returns true only after telling the user, so callers can simply return; false means nothing
    // was shown.
    if (!window_.installation_running()) {
        return false;
    }
    window_.prompts().show_message(this, Prompts::Kind::information, QStringLiteral("Installation Running"),
                                   QStringLiteral("An installation is already running; wait until it has finished."));
    return true;
}

void ConfigDialog::open_folder()
{
    const std::string path = window_.core().kelmora_dir();
    try {
        // The folder is created first so that there is something to open on a fresh install; a
        // throw there lands in the catch below.
        files::create_folders(path);
        // The request's own outcome is not looked at: the file browser reports its own errors.
        window_.prompts().open_url(QUrl::fromLocalFile(QString::fromStdString(path)));
    } catch (const std::exception& error) {
        window_.prompts().show_message(&window_, Prompts::Kind::critical, QStringLiteral("Error"),
                                       QStringLiteral("Failed to open folder: ") + QString::fromUtf8(error.what()));
    }
}

void ConfigDialog::do_manual_update()
{
    // A second request while a check is marked running is dropped.
    if (checking_) {
        return;
    }
    run_check<VersionCheck>(version_status_job(window_.shared_core()), [](const QPointer<ConfigDialog>& dialog,
                                                                          const JobResult<VersionCheck>& result) {
        Prompts& prompts = dialog->window_.prompts();
        if (!result.ok()) {
            prompts.show_message(dialog, Prompts::Kind::critical, QStringLiteral("Error"),
                                 QStringLiteral("Failed to check updates: ") + result.error());
            return;
        }
        const VersionStatus& status = result.value().status;
        if (!status.success) {
            // A check that could not reach the release source knows nothing about the latest
            // version: it is no "Up to date".
            const std::string& reason = result.value().failure_reason;
            // The job's own failure reason is shown when it has one; the status description is the
            // fallback when it is empty.
            prompts.show_message(
                dialog, Prompts::Kind::warning, QStringLiteral("Update Check"),
                QStringLiteral("Could not check for updates: ") +
                    (reason.empty() ? QString::fromStdString(status.description) : QString::fromStdString(reason)));
            return;
        }
        const QString current = or_unknown(status.current_version);
        const QString latest = or_unknown(status.latest_version);
        if (!status.update_available) {
            prompts.show_message(dialog, Prompts::Kind::information, QStringLiteral("Up to date"),
                                 QStringLiteral("No updates available.\nCurrent: ") + current +
                                     QStringLiteral("\nLatest: ") + latest);
            return;
        }
        const bool install = prompts.ask_question(dialog, QStringLiteral("Update Available"),
                                                  QStringLiteral("A new update is available.\n\nCurrent: ") + current +
                                                      QStringLiteral("\nLatest: ") + latest +
                                                      QStringLiteral("\n\nDownload and install now?"));
        // The question box can stay open for a long time, so the dialog is tested again before
        // use, and an installation started meanwhile also stops this one.
        if (!install || !dialog || dialog->refuse_while_installing()) {
            return;
        }
        // The window is taken from dialog before accept(), so the install call goes through the
        // window alone once the dialog is accepted.
        GamingLauncher& window = dialog->window_;
        dialog->accept();
        window.download_and_install();
    });
}

void ConfigDialog::do_force_install()
{
    // Unlike the two checks, this does not test checking_; only a running installation turns it
    // down.
    const bool proceed = window_.prompts().ask_question(
        this, QStringLiteral("Force Install"),
        QStringLiteral("This will download the latest client and reinstall it.\n\nYour protected folders (minimap, "
                       "conf, characterdata) will be preserved.\n\nProceed?"));
    if (!proceed || refuse_while_installing()) {
        return;
    }
    // The dialog closes before the download is started, and the start is noted in the window's
    // log.
    accept();
    window_.log_message(QStringLiteral("🛠 Starting safety download + install..."));
    window_.download_and_install();
}

void ConfigDialog::do_manual_launcher_update()
{
    if (checking_) {
        return;
    }
    // Outside the packaged build the check is refused before any job starts, so no busy state is
    // entered.
    if (!window_.core().runs_packaged()) {
        window_.prompts().show_message(this, Prompts::Kind::information, QStringLiteral("Not Packaged"),
                                       QStringLiteral("Launcher self-update is only available in the packaged EXE."));
        return;
    }
    run_check<LauncherCheck>(launcher_status_job(window_.shared_core()), [](const QPointer<ConfigDialog>& dialog,
                                                                            const JobResult<LauncherCheck>& result) {
        Prompts& prompts = dialog->window_.prompts();
        if (!result.ok()) {
            prompts.show_message(dialog, Prompts::Kind::critical, QStringLiteral("Error"),
                                 QStringLiteral("Failed to check/apply launcher update: ") + result.error());
            return;
        }
        // A result without a status counts as a failed check, and its failure reason is appended
        // when one was given.
        if (!result.value().status) {
            prompts.show_message(dialog, Prompts::Kind::warning, QStringLiteral("Update Check"),
                                 with_reason(QStringLiteral("Could not determine launcher update status."),
                                             result.value().failure_reason));
            return;
        }
        const LauncherUpdateStatus& status = *result.value().status;
        if (!status.available) {
            prompts.show_message(dialog, Prompts::Kind::information, QStringLiteral("Up to date"),
                                 QStringLiteral("No new launcher version available."));
            return;
        }
        // The fallback here is lowercase "unknown", because it sits inside a sentence.
        const QString latest = or_unknown(status.latest_version, QStringLiteral("unknown"));
        // An available release without a download link cannot be installed, so the user is told
        // this instead of being asked.
        if (!status.download_url || status.download_url->empty()) {
            prompts.show_message(dialog, Prompts::Kind::warning, QStringLiteral("Update Check"),
                                 QStringLiteral("No download URL provided by release."));
            return;
        }
        const bool install = prompts.ask_question(dialog, QStringLiteral("Update Launcher"),
                                                  QStringLiteral("A new launcher version ") + latest +
                                                      QStringLiteral(" is available.\nInstall now?"));
        if (!install || !dialog) {
            return;
        }
        GamingLauncher& window = dialog->window_;
        // The URL and the window are both taken out before the dialog is accepted.
        const QString url = QString::fromStdString(*status.download_url);
        dialog->accept();
        window.download_and_apply_launcher_update(url);
    });
}

} // namespace kelmora::gui
