#pragma once

#include <QString>

class QWidget;

namespace kelmora::gui {

// How the window talks to the player in modal boxes. Every message box and every Yes/No question
// of the window goes through its one Prompts object, so a test can put its own in place and
// answer without a dialog appearing.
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
};

} // namespace kelmora::gui
