/*
 * A tree of check boxes that passes checks on by its own rules: a toggle goes down to the whole
 * subtree, and a check, unlike an uncheck, also goes up to the ancestors. Mouse and space bar both
 * end in UserToggle, which flips the item and lets PropagateCheck spread the change or take it
 * back. Qt's check state is the one that counts; kCheckedRole repeats it for the delegate, and
 * kEnabledRole marks items the user cannot toggle.
 */
#include "updater/ui/section_tree.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace brelvo {

namespace {

// Draws the check box of a disabled item over the tree's own one, in the inactive look.
class DisabledCheckDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    QVariant enabled = index.data(CTreeUpdater::kEnabledRole);
    // An item without the role counts as enabled, as in IsItemEnabled.
    if (!enabled.isValid() || enabled.toBool()) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style == nullptr) return;
    QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
    QStyleOptionViewItem check = opt;
    check.rect = box;
    check.state &= ~QStyle::State_Enabled;
    check.palette.setCurrentColorGroup(QPalette::Disabled);
    // Both state bits are cleared first, since the copied option may already hold one and the two
    // exclude each other.
    check.state &= ~(QStyle::State_On | QStyle::State_Off);
    check.state |=
        index.data(CTreeUpdater::kCheckedRole).toBool() ? QStyle::State_On : QStyle::State_Off;
    // Wipes the normal box, which would otherwise show through the one drawn next.
    painter->fillRect(box, opt.palette.color(QPalette::Base));
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
  }
};

}  // namespace

CTreeUpdater::CTreeUpdater(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setItemDelegate(new DisabledCheckDelegate(this));
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (always_expanded_) KeepExpanded(item);
  });
}

QTreeWidgetItem* CTreeUpdater::AddItem(const QString& text, bool checked, bool enabled,
                                       QTreeWidgetItem* parent, QTreeWidgetItem* after) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  // The tree toggles check boxes itself (PropagateCheck), so Qt's own toggling stays off.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setData(0, kEnabledRole, enabled);
  if (parent != nullptr) {
    // Without `after` the item becomes the first child; with `after` at index 2 it goes to 3. An
    // `after` that is not a child gives -1 + 1, again the first place.
    int at = after != nullptr ? parent->indexOfChild(after) + 1 : 0;
    parent->insertChild(at, item);
  } else {
    int at = after != nullptr ? indexOfTopLevelItem(after) + 1 : 0;
    insertTopLevelItem(at, item);
  }
  SetItemChecked(item, checked);
  return item;
}

void CTreeUpdater::SetItemChecked(QTreeWidgetItem* item, bool checked) {
  if (item == nullptr) return;
  item->setData(0, kCheckedRole, checked);
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

bool CTreeUpdater::IsItemChecked(const QTreeWidgetItem* item) {
  return item != nullptr && item->checkState(0) == Qt::Checked;
}

bool CTreeUpdater::IsItemEnabled(const QTreeWidgetItem* item) {
  if (item == nullptr) return false;
  QVariant v = item->data(0, kEnabledRole);
  return !v.isValid() || v.toBool();
}

void CTreeUpdater::SetAlwaysExpanded(bool on) {
  always_expanded_ = on;
  setItemsExpandable(!on);
  setRootIsDecorated(!on);
  if (on) expandAll();
  viewport()->update();
}

// A top-level item has level 0, its child 1; null gives 0 as well.
int CTreeUpdater::GetItemLevel(const QTreeWidgetItem* item) {
  int level = 0;
  for (const QTreeWidgetItem* p = item != nullptr ? item->parent() : nullptr; p != nullptr;
       p = p->parent()) {
    ++level;
  }
  return level;
}

void CTreeUpdater::PropagateCheck(QTreeWidgetItem* item, bool with_children, bool user_toggle) {
  while (item != nullptr) {
    bool checked = IsItemChecked(item);
    // UserToggle has already flipped the item, so a disabled one is flipped back, and nothing
    // spreads.
    if (user_toggle && !IsItemEnabled(item)) {
      SetItemChecked(item, !checked);
      return;
    }
    item->setData(0, kCheckedRole, checked);
    if (with_children) {
      for (int i = 0; i < item->childCount(); ++i) {
        // Disabled children follow their parent too; the flag holds off the user's own toggle
        // alone.
        SetItemChecked(item->child(i), checked);
        PropagateCheck(item->child(i), true, false);
      }
    }
    QTreeWidgetItem* parent = item->parent();
    if (parent == nullptr || !checked) return;
    // Checking B under A checks A and leaves B's sibling C alone; unchecking B later leaves A
    // checked.
    SetItemChecked(parent, true);
    item = parent;
    // From here on the loop only climbs: siblings must keep their state, and a disabled ancestor
    // must not be flipped back.
    with_children = false;
    user_toggle = false;
  }
}

QRect CTreeUpdater::CheckBoxRect(const QTreeWidgetItem* item) const {
  QModelIndex index = indexFromItem(item);
  if (!index.isValid()) return QRect();
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = visualRect(index);
  // The option is built by hand, not from the item, so the style has to be told that there is a
  // check box to place.
  opt.features |= QStyleOptionViewItem::HasCheckIndicator;
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
}

void CTreeUpdater::UserToggle(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  item->setCheckState(0, IsItemChecked(item) ? Qt::Unchecked : Qt::Checked);
  PropagateCheck(item, true, true);
}

void CTreeUpdater::KeepExpanded(QTreeWidgetItem* item) {
  if (always_expanded_ && item != nullptr && !item->isExpanded()) item->setExpanded(true);
  viewport()->update();
}

void CTreeUpdater::mousePressEvent(QMouseEvent* event) {
  QTreeWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  QPoint at = event->position().toPoint();
  QTreeWidgetItem* item = itemAt(at);
  if (item == nullptr) return;
  // A click on the text selects without toggling; an empty rectangle contains no point.
  if (CheckBoxRect(item).contains(at)) UserToggle(item);
  if (always_expanded_ && !item->isExpanded()) item->setExpanded(true);
}

void CTreeUpdater::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidget::mouseDoubleClickEvent(event);
  // Qt's own double click may have collapsed the item, so it is opened again afterwards.
  KeepExpanded(itemAt(event->position().toPoint()));
}

void CTreeUpdater::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    UserToggle(currentItem());
    event->accept();
    return;
  }
  // Noted before the base class runs, because the left arrow can move the current item to the
  // parent.
  QTreeWidgetItem* caret = currentItem();
  QTreeWidget::keyPressEvent(event);
  if (event->key() == Qt::Key_Left) KeepExpanded(caret);
}

void CTreeUpdater::drawBranches(QPainter* painter, const QRect& rect,
                                const QModelIndex& index) const {
  if (always_expanded_) return;  // no expand buttons, no lines
  QTreeWidget::drawBranches(painter, rect, index);
}

}  // namespace brelvo
