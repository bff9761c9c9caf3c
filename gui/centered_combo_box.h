#pragma once

#include <QComboBox>
#include <QStringList>

namespace kelmora::gui {

// A drop-down list whose popup entries are centred; its arrow stays in place. The popup takes its
// look from the window's style sheet (QComboBoxPrivateContainer, QAbstractItemView) and is
// see-through outside the shape the sheet gives it.
class CenteredComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit CenteredComboBox(QWidget* parent = nullptr);

    // Adds the items, then centres every entry of the box, old and new.
    void addItems(const QStringList& items);
};

} // namespace kelmora::gui
