#include "centered_combo_box.h"

#include <QListView>

namespace kelmora::gui {

CenteredComboBox::CenteredComboBox(QWidget* parent) : QComboBox(parent)
{
    auto* list = new QListView(this);
    list->setStyleSheet(QStringLiteral("QListView { text-align: center; }"));
    setView(list);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void CenteredComboBox::addItems(const QStringList& items)
{
    QComboBox::addItems(items);
    for (int index = 0; index < count(); ++index) {
        setItemData(index, QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)), Qt::TextAlignmentRole);
    }
}

} // namespace kelmora::gui
