#pragma once

// What the window's flows (update_flow.h, minimap_flow.h, play_action.h, launcher_update_flow.h)
// use of the window: its texts, its progress bar, its buttons, its boxes and its look at the
// client. The window implements it; a flow holds it by reference and never sees a widget of the
// window except the one it is built over (the minimap drop-down).

#include "job.h"
#include "prompts.h"

#include <QString>

#include <functional>

namespace kelmora::gui {

// Every call runs on the GUI thread.
class FlowWindow
{
public:
    // A new line at the end of the activity log.
    virtual void log_message(const QString& message) = 0;
    // The status line's text becomes the message.
    virtual void update_status(const QString& message) = 0;
    // What the status line shows now.
    virtual QString status_text() const = 0;
    // A value above 0 shows the progress bar at it; 0 or less hides it.
    virtual void update_progress(int value) = 0;
    // The buttons follow the window's state again: a flow calls it when its own part of that state
    // has changed (a pack chosen, the application about to end).
    virtual void update_buttons() = 0;
    // A modal box over the window.
    virtual void show_message(Prompts::Kind kind, const QString& title, const QString& text) = 0;
    // A modal Yes/No question over the window; true for Yes.
    virtual bool ask_question(const QString& title, const QString& text) = 0;
    // What a look at the disk found: a client executable or none. PLAY follows it.
    virtual void set_client_present(bool present) = 0;
    // Looks for the client executable again, as a job.
    virtual void refresh_client_presence() = 0;
    // Asks the game's services, as a job; the footer shows the answer.
    virtual void check_game_services() = 0;
    // Whether the configuration dialog is open now.
    virtual bool config_dialog_open() const = 0;
    // Runs the action now, or once the configuration dialog has closed.
    virtual void when_no_dialog_is_open(std::function<void()> action) = 0;

protected:
    FlowWindow() = default;
    ~FlowWindow() = default;
    FlowWindow(const FlowWindow&) = default;
    FlowWindow& operator=(const FlowWindow&) = default;
};

// Whether a download job (an installation or a minimap pack) succeeded; its failure is first shown
// in the status line as "❌ Download failed: {error}".
bool download_succeeded(FlowWindow& window, const JobResult<bool>& result);

} // namespace kelmora::gui
