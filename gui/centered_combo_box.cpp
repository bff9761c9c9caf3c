#include "centered_combo_box.h"

#include <QListView>

namespace kelmora::gui {

CenteredComboBox::CenteredComboBox(QWidget* parent) : QComboBox(parent)
{
    auto* list = new QListView(this);
    list->setStyleSheet(QStringLiteral("QListView { text-align: center; }"));
    setView(list);
    // The popup's frame is a window of its own. Qt's style sheets pass it by unless it has a sheet of
    // its own; an empty one lets the window's theme reach it. See-through outside its rounded corners.
    QWidget* popup = list->parentWidget();
    popup->setStyleSheet(QStringLiteral("/* styled by the window's theme */"));
    popup->setAttribute(Qt::WA_TranslucentBackground);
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
