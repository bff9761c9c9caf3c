#pragma once

#include <QProgressBar>

namespace kelmora::gui {

// A horizontal progress bar whose text, centred, reads on both of its parts: drawn in the
// palette's text colour (the style sheet's "color") over the empty track and in its highlighted
// text colour ("selection-color") over the filled part. Everything else is the style's.
class TwoToneProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit TwoToneProgressBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelmora::gui
