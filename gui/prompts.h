#pragma once

#include <QString>

class QUrl;
class QWidget;

namespace kelmora::gui {

// How the window talks to the player in modal boxes and hands things to the desktop. Every message
// box, every Yes/No question and every URL the window opens goes through its one Prompts object, so
// a test can put its own in place and answer without a dialog or a file browser appearing.
class Prompts
{
public:
    enum class Kind
    {
        information,
        warning,
        critical,
    };

    virtual ~Prompts() = default;

    // A modal message box with a title, one text and an OK button.
    virtual void show_message(QWidget* parent, Kind kind, const QString& title, const QString& text);

    // A modal question offering Yes and No, Yes the default; true when the answer is Yes.
    virtual bool ask_question(QWidget* parent, const QString& title, const QString& text);

    // Asks the desktop to open the URL (a folder in the system's file browser).
    virtual void open_url(const QUrl& url);
};

} // namespace kelmora::gui
