// The check-box tree in which the user picks the sections of an update (CTreeUpdater). Every
// item carries its enabled and checked flags; a disabled item keeps its tick whatever the user
// does, and is drawn with a grey check box. Ticking an item ticks its whole subtree and all its
// ancestors; clearing it clears its subtree and leaves the ancestors as they are.
#pragma once

#include <QString>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace brelvo {

class CTreeUpdater : public QTreeWidget {
 public:
  // Item data roles of the flags (TreeItemData).
  static constexpr int kEnabledRole = Qt::UserRole + 1;
  static constexpr int kCheckedRole = Qt::UserRole + 2;

  explicit CTreeUpdater(QWidget* parent = nullptr);

  // Inserts a text item under `parent` (null: top level) after `after` (null: first; the last
  // child of `parent` to append), with its flags and its check box set to `checked`.
  QTreeWidgetItem* AddItem(const QString& text, bool checked, bool enabled, QTreeWidgetItem* parent,
                           QTreeWidgetItem* after);

  // Sets the item's checked flag and check box; nothing for a null item.
  void SetItemChecked(QTreeWidgetItem* item, bool checked);
  static bool IsItemChecked(const QTreeWidgetItem* item);
  static bool IsItemEnabled(const QTreeWidgetItem* item);

  // While set, items stay expanded and the tree shows no expand buttons.
  void SetAlwaysExpanded(bool on);
  bool IsAlwaysExpanded() const { return always_expanded_; }

  // Number of ancestors (0 for a top-level item).
  static int GetItemLevel(const QTreeWidgetItem* item);

  // Runs after an item's check box was toggled: a user toggle of a disabled item is undone;
  // with children the whole subtree follows; a ticked item ticks its ancestors.
  void PropagateCheck(QTreeWidgetItem* item, bool with_children, bool user_toggle);

  // The check box's rectangle of an item, in viewport coordinates.
  QRect CheckBoxRect(const QTreeWidgetItem* item) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

 private:
  void UserToggle(QTreeWidgetItem* item);
  void KeepExpanded(QTreeWidgetItem* item);

  bool always_expanded_ = false;
};

}  // namespace brelvo
