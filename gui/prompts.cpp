/*
 * Hands the window's message boxes, questions and URLs straight to Qt's static QMessageBox helpers
 * and QDesktopServices; a test subclass overrides these virtuals to answer without a dialog.
 */
#include "prompts.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace kelmora::gui {

void Prompts::show_message(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    switch (kind) {
    case Kind::information:
        QMessageBox::information(parent, title, text);
        break;
    case Kind::warning:
        QMessageBox::warning(parent, title, text);
        break;
    case Kind::critical:
        QMessageBox::critical(parent, title, text);
        break;
    }
}

bool Prompts::ask_question(QWidget* parent, const QString& title, const QString& text)
{
    // Any return other than Yes gives false, whatever closed the box.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void Prompts::open_url(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

} // namespace kelmora::gui
