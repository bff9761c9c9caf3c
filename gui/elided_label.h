#pragma once

#include <QLabel>
#include <QString>

namespace kelmora::gui {

// A one-line label that never grows with its text: a text wider than the label ends with "…", and
// the whole text is then its tooltip. text() stays the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Sets the text and the tooltip that goes with it.
    void show_text(const QString& text);
    // Whether the text is wider than the label and shows cut short.
    bool elided() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The theme's font arrives when the label is polished.
    void changeEvent(QEvent* event) override;

private:
    void refresh_tooltip();
};

} // namespace kelmora::gui
