#pragma once

#include <QTextEdit>

namespace kelmora::gui {

// The window's activity log: a read-only text box that, showing its end, never shows its top line
// cut in half. The part of the view above the first whole line stays empty instead (a top margin
// of a few pixels, worked out again whenever the text or the size changes).
class ActivityLog : public QTextEdit
{
    Q_OBJECT

public:
    explicit ActivityLog(QWidget* parent = nullptr);

    // The empty margin above the text now, in pixels.
    int top_margin() const { return top_margin_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Sets the top margin so that, scrolled to the end, the view begins at the top of a line.
    void keep_top_line_whole();
    // How far the line that the height `top` (in the document) falls into reaches below it; 0 when
    // `top` is at a line's top or outside every line.
    int cut_line_below(int top) const;

    int top_margin_ = 0;
};

} // namespace kelmora::gui
