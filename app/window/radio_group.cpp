// TRadioGroup: a group box whose radio items share its room evenly, one stop of the focus chain,
// with Click and Exit events.
#include "app/window/radio_group.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>

#include <algorithm>

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {
  connect(qApp, &QApplication::focusChanged, this, &TRadioGroup::focus_changed);
}

QList<QRadioButton*> TRadioGroup::Items() const { return findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly); }

void TRadioGroup::BindItems() {
  for (QRadioButton* item : Items()) {
    item->installEventFilter(this);
    connect(item, &QRadioButton::clicked, this, &TRadioGroup::Click);
    connect(item, &QRadioButton::toggled, this, &TRadioGroup::update_tab_stop);
  }
  arrange_items();
  update_tab_stop();
}

// The items stand one below the other, where Qt's buttons take only Up and Down between them; Left
// and Right move as Up and Down do.
bool TRadioGroup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
      QKeyEvent moved(key->type(), key->key() == Qt::Key_Left ? Qt::Key_Up : Qt::Key_Down, key->modifiers(),
                      key->text(), key->isAutoRepeat(), key->count());
      QCoreApplication::sendEvent(watched, &moved);
      return true;
    }
  }
  return QGroupBox::eventFilter(watched, event);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  arrange_items();
}

// The items share the room below the caption evenly, one below the other, as a radio group
// lays them out; where the caption ends is the style's business.
void TRadioGroup::arrange_items() {
  const QList<QRadioButton*> items = Items();
  if (items.isEmpty()) return;
  const QRect room = contentsRect();
  const int share = room.height() / static_cast<int>(items.size());
  for (int i = 0; i < items.size(); ++i) {
    const int height = std::min(items[i]->sizeHint().height(), share);
    items[i]->setGeometry(room.left() + 4, room.top() + i * share + (share - height) / 2, room.width() - 8, height);
  }
}

// The group is one stop of the focus chain, on the selected item (the first while none is): Tab
// lands on the choice that holds, and the arrow keys move between the items.
void TRadioGroup::update_tab_stop() {
  const QList<QRadioButton*> items = Items();
  const int stop = std::max(ItemIndex(), 0);
  for (int i = 0; i < items.size(); ++i) items[i]->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

int TRadioGroup::ItemIndex() const {
  const QList<QRadioButton*> items = Items();
  for (int i = 0; i < items.size(); ++i)
    if (items[i]->isChecked()) return i;
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  const QList<QRadioButton*> items = Items();
  if (index >= 0 && index < items.size()) {
    items[index]->setChecked(true);
    return;
  }
  // No item selected: exclusive buttons refuse to be unchecked one by one.
  for (QRadioButton* item : items) {
    item->setAutoExclusive(false);
    item->setChecked(false);
    item->setAutoExclusive(true);
  }
}

void TRadioGroup::focus_changed(QWidget* old_focus, QWidget* new_focus) {
  // Only a move to another control of this window counts; the window losing the focus does not.
  if (old_focus == nullptr || new_focus == nullptr || !isAncestorOf(old_focus) || isAncestorOf(new_focus)) return;
  if (new_focus->window() != window()) return;
  emit Exit();
}
