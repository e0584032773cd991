// TRadioGroup: the form's radio group ("Format"), a caption around items of which one is selected.
#pragma once

#include <QGroupBox>
#include <QList>

class QRadioButton;
class QResizeEvent;

// A radio group: one caption around items of which one is selected. ItemIndex is the selected
// item's position (-1 for none); the arrow keys, Left and Right too, move between them. Click is raised when the user clicks an item, Exit when the
// keyboard focus leaves the group for another control of the same window.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TRadioGroup(QWidget* parent = nullptr);

  int ItemIndex() const;
  void SetItemIndex(int index);
  QList<QRadioButton*> Items() const;
  // Lets the items' clicks raise Click; called once the items exist.
  void BindItems();

 signals:
  void Click();
  void Exit();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void arrange_items();
  void update_tab_stop();
  void focus_changed(QWidget* old_focus, QWidget* new_focus);
};
