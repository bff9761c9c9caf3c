#pragma once

#include "gaming_launcher.h"
#include "job.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QPushButton;

namespace kelmora::gui {

// The "⚙️ Config" dialog: where the game is installed, which folders updates keep, and four
// actions (open the installation folder, check for a client update, reinstall, check for a newer
// launcher). Built afresh at each opening; its texts are taken when it is built.
//
// The two checks run as jobs of the window, so the window keeps painting; meanwhile the dialog's
// buttons are disabled and it shows a busy cursor, and its answer comes in boxes over the dialog.
// Closing the dialog (or the window) while a check runs drops the check's answer.
class ConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConfigDialog(GamingLauncher& window);

    // Opens the installation directory in the system's file browser, creating it first.
    void open_folder();
    // Checks for a newer game client; offers to install it.
    void do_manual_update();
    // Offers to download and reinstall the latest client whatever version is installed.
    void do_force_install();
    // Checks for a newer launcher (packaged executable only); offers to install it.
    void do_manual_launcher_update();

    // Whether a check started here has not answered yet.
    bool checking() const { return checking_; }

private:
    // Disables the buttons and shows the busy cursor while a check runs, and undoes that.
    void set_checking(bool checking);
    // Runs a check as a job of the window with the dialog busy meanwhile; its answer goes to
    // `answered` on the GUI thread, unless the dialog has gone by then.
    template <class T>
    void run_check(Job<T> job, std::function<void(const QPointer<ConfigDialog>&, const JobResult<T>&)> answered)
    {
        set_checking(true);
        const QPointer<ConfigDialog> dialog(this);
        window_.jobs().start<T>(BusyState::checking, std::move(job),
                                [dialog, answered = std::move(answered)](const JobResult<T>& result) {
                                    if (dialog) {
                                        dialog->set_checking(false);
                                        answered(dialog, result);
                                    }
                                });
    }
    // An installation is already running: says so over the dialog, which stays open.
    bool refuse_while_installing();

    GamingLauncher& window_;
    std::vector<QPushButton*> buttons_;
    bool checking_ = false;
};

} // namespace kelmora::gui
