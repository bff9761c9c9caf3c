/*
 * Builds the window's style sheet and resolves the paths of shipped pictures. resource_path reads
 * one process-wide optional base folder, which set_resource_base_for_testing replaces; with no
 * base, paths point into the compiled-in resources under ":/". The style sheet is one raw string
 * with a "{BG_PATH}" marker. style_sheet_template converts it to a QString once, and
 * themed_style_sheet copies that text and fills in the background path. Nothing here checks that a
 * picture exists.
 */
#include "theme.h"

#include <QDir>

#include <utility>

namespace kelmora::gui {

namespace {

// A function-local static, so it is created on first use whatever order the program's other
// statics are initialised in. It is the one object that resource_path reads and
// set_resource_base_for_testing writes. It starts without a value, so by default the compiled-in
// resources are used.
std::optional<QString>& resource_base_override()
{
    static std::optional<QString> base;
    return base;
}

// The rules in the order they must apply, later ones refining earlier ones.
constexpr const char* rules = R"(QMainWindow {
    background-color: transparent;
    color: #e9f3fb;
    font-family: Segoe UI, Inter, Arial;
}
QWidget#window_root {
    background-color: #0e1116;
    background-image: url({BG_PATH});
    background-position: center center;
    background-repeat: no-repeat;
    border-radius: 16px;
}
QFrame#title_bar {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #0b1219, stop:1 #101a23);
    border: 1px solid rgba(0,234,255,40);
    border-radius: 12px;
}
QLabel#window_title {
    color: #b7dffa;
    font-weight: 700;
    letter-spacing: 0.5px;
}
QPushButton#win_btn, QPushButton#win_btn_close {
    background: #0f1720;
    color: #d6f7ff;
    border: 1px solid rgba(0,234,255,60);
    border-radius: 6px;
}
QPushButton#win_btn:hover {
    background: #122333;
}
QPushButton#win_btn_close:hover {
    background: #2b1a22;
    border-color: #ff4d4d;
    color: #fff;
}
QPushButton#win_btn:focus, QPushButton#win_btn_close:focus {
    border-color: #ffffff;
}
QFrame#card {
    background: rgba(18,20,27,180);
    border-radius: 22px;
    border: 1px solid rgba(0,234,255,40);
}
QPushButton#config_btn {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #334155, stop:1 #3b485d);
    color: #e6eef6;
    border: 1px solid #475569;
    border-radius: 10px;
    padding: 8px 18px;
    font-weight: 600;
}
QPushButton#config_btn:hover {
    border-color: #00eaff;
    color: #ffffff;
}
QPushButton#config_btn:pressed {
    background: #2a3444;
}
QPushButton#config_btn:focus {
    border-color: #ffffff;
}
QPushButton#download_minimap_btn {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #00eaff, stop:1 #4af3ff);
    color: #0b1014;
    border: 1px solid rgba(0,234,255,120);
    border-radius: 12px;
    padding: 10px 22px;
    font-weight: 700;
    letter-spacing: 0.5px;
}
QPushButton#download_minimap_btn:hover {
    border-color: #7ff7ff;
}
QPushButton#download_minimap_btn:pressed {
    background: #00cfe6;
}
QPushButton#download_minimap_btn:focus {
    border-color: #ffffff;
}
QPushButton#download_minimap_btn:disabled {
    background: #3a3f44;
    border-color: #3a3f44;
    color: #7f868c;
}
QPushButton#play_btn {
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #00eaff, stop:1 #09ffc9);
    color: #061017;
    border: 1px solid rgba(9,255,201,140);
    border-radius: 16px;
    padding: 14px 32px;
    font-weight: 900;
    font-size: 32px;
    letter-spacing: 1.2px;
}
QPushButton#play_btn:hover {
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #28fff1, stop:1 #4dffd7);
}
QPushButton#play_btn:pressed {
    padding-top: 15px;
    padding-bottom: 13px;
}
QPushButton#play_btn:focus {
    border: 2px solid #ffffff;
    padding: 13px 31px;
}
QPushButton#play_btn:disabled {
    background: #2a3038;
    color: #6b7580;
    border: 1px solid #3a424c;
    padding: 14px 32px;
}
QComboBox#minimap_combo {
    background: #0f1722;
    color: #d7f9ff;
    border: 1px solid rgba(0,234,255,60);
    padding: 6px 32px 6px 16px;
    border-radius: 10px;
    min-width: 190px;
    text-align: center;
}
QComboBox#minimap_combo:hover {
    border-color: rgba(0,234,255,120);
}
QComboBox#minimap_combo:focus {
    border-color: #ffffff;
}
QComboBox#minimap_combo::drop-down {
    width: 24px;
    border: none;
}
QComboBox#minimap_combo::down-arrow {
    image: url(:/images/drop-down-arrow.png);
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 14px;
    height: 10px;
    margin-right: 8px;
}
QComboBox#minimap_combo QComboBoxPrivateContainer {
    background: #0b1016;
    border: 1px solid #123344;
    border-radius: 10px;
}
QComboBox#minimap_combo QAbstractItemView {
    background: transparent;
    color: #dbfaff;
    selection-background-color: #133f55;
    selection-color: #eaffff;
    border: none;
    outline: 0;
    padding: 0 4px;
}
QLabel#status {
    color: #39ffb0;
    font-weight: 700;
    font-size: 14px;
}
QLabel#status[tone="error"] {
    color: #ff5c6c;
}
QLabel#status[tone="warning"] {
    color: #ffc24b;
}
QLabel#status[tone="offline"] {
    color: #c77a82;
}
QLabel#status[tone="pending"] {
    color: #a5b4c0;
}
QLabel#muted {
    color: #a5b4c0;
}
QProgressBar#progress_bar {
    height: 28px;
    border: 1px solid rgba(0,234,255,80);
    border-radius: 14px;
    background: rgba(8,12,16,180);
    text-align: center;
    color: #eaffff;
    selection-color: #061017;
    font-weight: 700;
    font-size: 13px;
}
QProgressBar#progress_bar::chunk {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #00eaff, stop:1 #7df9ff);
    border-radius: 13px;
}
QTextEdit#log_text {
    background: #0b0f14;
    color: #63ffa1;
    font-family: 'Consolas', monospace;
    font-size: 10px;
    border: 1px solid #0e1b26;
    border-radius: 8px;
}
QTextEdit#log_text:focus {
    border-color: #00eaff;
}
QDialog {
    background-color: #11161d;
    color: #e9f3fb;
}
QDialog QLabel {
    color: #e9f3fb;
    background: transparent;
}
QDialog QGroupBox {
    color: #b7dffa;
    font-weight: 700;
    border: 1px solid rgba(0,234,255,50);
    border-radius: 10px;
    margin-top: 14px;
    padding: 12px 8px 8px 8px;
}
QDialog QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 12px;
    padding: 0 4px;
}
QDialog QPushButton {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #334155, stop:1 #3b485d);
    color: #e6eef6;
    border: 1px solid #475569;
    border-radius: 8px;
    padding: 7px 16px;
    min-width: 72px;
}
QDialog QPushButton:default {
    border-color: #00eaff;
}
QDialog QPushButton:hover {
    border-color: #7ff7ff;
    color: #ffffff;
}
QDialog QPushButton:pressed {
    background: #2a3444;
}
QDialog QPushButton:focus {
    border: 2px solid #ffffff;
    padding: 6px 15px;
}
QDialog QPushButton:disabled {
    background: #2a3038;
    color: #6b7580;
    border-color: #3a424c;
}
QTextEdit#log_text QScrollBar:vertical {
    background: #101a24;
    width: 11px;
    margin: 6px 3px 6px 0;
    border: none;
    border-radius: 4px;
}
QTextEdit#log_text QScrollBar::handle:vertical {
    background: rgba(0,234,255,110);
    min-height: 20px;
    border-radius: 4px;
}
QTextEdit#log_text QScrollBar::handle:vertical:hover {
    background: rgba(0,234,255,170);
}
QTextEdit#log_text QScrollBar::add-line:vertical, QTextEdit#log_text QScrollBar::sub-line:vertical {
    height: 0;
    border: none;
    background: none;
}
QTextEdit#log_text QScrollBar::add-page:vertical, QTextEdit#log_text QScrollBar::sub-page:vertical {
    background: none;
}
)";

} // namespace

// Joins the components with '/' on every platform, then either places them under the override
// folder through QDir::filePath or prefixes ":/". Example: with a base of "/tmp/res", {"images",
// "logo-universal.png"} becomes "/tmp/res/images/logo-universal.png"; with no base it becomes
// ":/images/logo-universal.png". Without an override, an empty list gives just ":/".
QString resource_path(const QStringList& components)
{
    const QString relative = components.join(QLatin1Char('/'));
    // The if-initialiser binds a reference to the optional. The branch is taken only when the
    // optional holds a value, so passing std::nullopt to set_resource_base_for_testing brings back
    // the ":/" form.
    if (const auto& base = resource_base_override()) {
        return QDir(*base).filePath(relative);
    }
    return QStringLiteral(":/") + relative;
}

// The value is moved into the shared optional. It stays in effect for every later resource_path
// call in the process until it is replaced.
void set_resource_base_for_testing(std::optional<QString> base)
{
    resource_base_override() = std::move(base);
}

const QString& style_sheet_template()
{
    // Converted from UTF-8 only on the first call and kept for the life of the program. Callers
    // get a const reference and must copy it before changing it, as themed_style_sheet does.
    static const QString text = QString::fromUtf8(rules);
    return text;
}

QString themed_style_sheet(QString background_path)
{
    // Makes a Windows path such as C:\game\bg.png go in as C:/game/bg.png, the separator Qt
    // accepts on every platform, inside the url() of the window_root rule.
    background_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The shared template is copied first, because QString::replace changes the string it is
    // called on and the template is const. Every occurrence of the marker is replaced; the rules
    // hold it once, in window_root's background-image. The path is pasted in as it stands, without
    // quotes.
    return QString(style_sheet_template()).replace(QStringLiteral("{BG_PATH}"), background_path);
}

} // namespace kelmora::gui
