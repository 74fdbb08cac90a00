/*
 * Builds menu trees and keeps them in step with the runtime through commands that wait for a done
 * event. newMenu and fill create items recursively, drawing ids from one shared Identifier and
 * passing the same dispatcher and writer down the tree. toEvent turns a tree into the record that
 * is sent, and later edits go out as single commands through Object::Command. Contexts nest below
 * the menu, so ending the menu's context ends those of its items and sub menus.
 */
#include "bridge/menu.h"

#include <fmt/format.h>

#include "bridge/window.h"

namespace bridge {

void SubMenu::fill(const std::string& rootId, std::vector<MenuItemOptions> items) {
  rootId_ = rootId;
  for (auto& o : items)
    items_.push_back(MenuItem::newMenuItem(ctx_, rootId, std::move(o), d_, i_, w_));
}

std::shared_ptr<MenuItem> MenuItem::newMenuItem(const pos::Context& parent,
                                                const std::string& rootId, MenuItemOptions o,
                                                Dispatcher* d, Identifier* i,
                                                std::shared_ptr<Writer> w) {
  // The item takes its id before its sub menu is built, which gives the depth-first order: item 2,
  // its sub menu 3, that sub menu's first item 4.
  std::shared_ptr<MenuItem> item(new MenuItem(parent, d, i, w, i->New()));
  item->rootId_ = rootId;
  if (o.OnClick) item->On("menu.item.event.clicked", o.OnClick);
  // The sub menu gets the same parent context as the item, not the item's own. The options list is
  // emptied afterwards because sub_ now holds the tree.
  if (!o.SubMenu.empty())
    item->sub_ = SubMenu::newSubMenu(parent, rootId, std::move(o.SubMenu), d, i, w);
  o.SubMenu.clear();
  item->o_ = std::move(o);
  return item;
}

EventMenuItem MenuItem::toEvent() const {
  EventMenuItem e;
  e.id = id_;
  e.options = o_;
  // The click handler was already registered with On and runs on this side; the copy to be sent
  // goes without it.
  e.options->OnClick = nullptr;
  e.rootId = rootId_;
  if (sub_) e.submenu = std::make_shared<EventSubMenu>(sub_->toEvent());
  return e;
}

pos::Status MenuItem::set(const char* cmd, const char* done, MenuItemOptions field) {
  Event e;
  e.name = cmd;
  e.menuItemOptions = std::move(field);
  auto r = Command(std::move(e), done);
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status MenuItem::SetChecked(bool v) {
  // An ended context leaves the stored option untouched. Past this point the new value is kept
  // even if the command fails, and toEvent reports it from then on. The other setters work the
  // same way.
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  o_.checked = v;
  MenuItemOptions f;
  f.checked = v;
  return set("menu.item.cmd.set.checked", "menu.item.event.checked.set", std::move(f));
}
pos::Status MenuItem::SetEnabled(bool v) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  o_.enabled = v;
  MenuItemOptions f;
  f.enabled = v;
  return set("menu.item.cmd.set.enabled", "menu.item.event.enabled.set", std::move(f));
}
pos::Status MenuItem::SetLabel(const std::string& v) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  o_.label = v;
  MenuItemOptions f;
  f.label = v;
  return set("menu.item.cmd.set.label", "menu.item.event.label.set", std::move(f));
}
pos::Status MenuItem::SetVisible(bool v) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  o_.visible = v;
  MenuItemOptions f;
  f.visible = v;
  return set("menu.item.cmd.set.visible", "menu.item.event.visible.set", std::move(f));
}

std::shared_ptr<SubMenu> SubMenu::newSubMenu(const pos::Context& parent, const std::string& rootId,
                                             std::vector<MenuItemOptions> items, Dispatcher* d,
                                             Identifier* i, std::shared_ptr<Writer> w) {
  std::shared_ptr<SubMenu> s(new SubMenu(parent, d, i, w, i->New()));
  s->fill(rootId, std::move(items));
  return s;
}

std::shared_ptr<Menu> newMenu(const pos::Context& parent, const std::string& rootId,
                              std::vector<MenuItemOptions> items, Dispatcher* d, Identifier* i,
                              std::shared_ptr<Writer> w) {
  std::shared_ptr<Menu> m(new Menu(parent, d, i, w, i->New()));
  m->fill(rootId, std::move(items));
  // The handler holds a copy of the cancel function rather than the menu, so it does not keep the
  // menu alive. It also runs when the event arrives without a call to Destroy.
  auto cancel = m->cancel_;
  m->On("menu.event.destroyed", [cancel](Event) {
    cancel();
    return true;
  });
  return m;
}

EventSubMenu SubMenu::toEvent() const {
  EventSubMenu e;
  e.id = id_;
  e.rootId = rootId_;
  for (auto& it : items_) e.items.push_back(it->toEvent());
  return e;
}

std::shared_ptr<MenuItem> SubMenu::NewItem(MenuItemOptions o) {
  return MenuItem::newMenuItem(ctx_, rootId_, std::move(o), d_, i_, w_);
}

pos::Status SubMenu::Append(const std::shared_ptr<MenuItem>& item) {
  Event e;
  e.name = "sub.menu.cmd.append";
  e.menuItem = item->toEvent();
  auto r = Command(std::move(e), "sub.menu.event.appended");
  if (!r) return pos::Fail(r.error());
  items_.push_back(item);
  return {};
}

pos::Status SubMenu::Insert(int64_t position, const std::shared_ptr<MenuItem>& item) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  // A position equal to the size is allowed and adds at the end: with 3 items, 0 to 3 are valid
  // and 4 fails before anything is sent.
  if (position < 0 || position > static_cast<int64_t>(items_.size())) {
    return pos::Fail(
        fmt::format("submenu has {} items, position {} is invalid", items_.size(), position));
  }
  Event e;
  e.name = "sub.menu.cmd.insert";
  e.menuItem = item->toEvent();
  e.menuItemPosition = position;
  auto r = Command(std::move(e), "sub.menu.event.inserted");
  if (!r) return pos::Fail(r.error());
  items_.insert(items_.begin() + position, item);
  return {};
}

pos::Status SubMenu::PopupInWindow(Window* w, const MenuPopupOptions& o) {
  Event e;
  e.name = "sub.menu.cmd.popup";
  e.menuPopupOptions = o;
  if (w) e.windowId = w->GetID();
  auto r = Command(std::move(e), "sub.menu.event.popped.up");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status SubMenu::ClosePopupInWindow(Window* w) {
  Event e;
  e.name = "sub.menu.cmd.close.popup";
  if (w) e.windowId = w->GetID();
  auto r = Command(std::move(e), "sub.menu.event.closed.popup");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Result<std::shared_ptr<SubMenu>> SubMenu::SubMenuAt(const std::vector<int64_t>& indexes) {
  std::shared_ptr<SubMenu> cur;
  const std::vector<std::shared_ptr<MenuItem>>* items = &items_;
  std::string path;
  for (int64_t idx : indexes) {
    // The message shows the path walked before this index, empty at the top level; for a bad last
    // index in {0, 1, 3} that is "0:1".
    if (idx < 0 || idx >= static_cast<int64_t>(items->size())) {
      return pos::Fail(
          fmt::format("submenu at {} has {} items, invalid index {}", path, items->size(), idx));
    }
    path += (path.empty() ? "" : ":") + std::to_string(idx);
    cur = (*items)[idx]->SubMenu();
    if (!cur) return pos::Fail(fmt::format("no submenu at {}", path));
    items = &cur->items_;
  }
  return cur;
}

pos::Result<std::shared_ptr<MenuItem>> SubMenu::Item(const std::vector<int64_t>& indexes) {
  if (indexes.empty()) return pos::Fail("an item needs at least one index");
  const std::vector<std::shared_ptr<MenuItem>>* items = &items_;
  std::shared_ptr<SubMenu> holder;
  if (indexes.size() > 1) {
    // Walks all but the last index: for {0, 1, 0} that reaches the sub menu at 0:1, and the final
    // 0 picks its first item.
    auto s = SubMenuAt(std::vector<int64_t>(indexes.begin(), indexes.end() - 1));
    if (!s) return pos::Fail(s.error());
    holder = *s;
    items = &holder->items_;
  }
  int64_t idx = indexes.back();
  if (idx < 0 || idx >= static_cast<int64_t>(items->size())) {
    return pos::Fail(fmt::format("submenu has {} items, invalid index {}", items->size(), idx));
  }
  return (*items)[idx];
}

pos::Status Menu::Create() {
  Event e;
  e.name = "menu.cmd.create";
  e.menu = toEvent();
  auto r = Command(std::move(e), "menu.event.created");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Menu::Destroy() {
  Event e;
  e.name = "menu.cmd.destroy";
  e.menu = toEvent();
  // The handler set in newMenu cancels the menu's context on this same event. Whichever listener
  // runs first, the wait ends without error, and the returned event's contents are not used here.
  auto r = Command(std::move(e), "menu.event.destroyed");
  if (!r) return pos::Fail(r.error());
  return {};
}

}  // namespace bridge
