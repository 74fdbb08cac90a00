// Menus: a tree of items and sub menus numbered depth first with the engine's identifier, sent
// whole with "menu.cmd.create", then changed item by item. Clicks arrive as
// "menu.item.event.clicked" on the item's id and go to its OnClick listener.
//
// The item lists have no lock of their own: one menu used from several tasks is the caller's to
// serialise. Commands block until their done event or the end of the menu's context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/event.h"
#include "bridge/object.h"

namespace bridge {

class Window;
class SubMenu;

class MenuItem : public Object {
 public:
  // Takes the next id, registers OnClick and makes the sub menu of the options' SubMenu list.
  static std::shared_ptr<MenuItem> newMenuItem(const pos::Context& parent,
                                               const std::string& rootId, MenuItemOptions o,
                                               Dispatcher* d, Identifier* i,
                                               std::shared_ptr<Writer> w);
  // The item's sub menu, or none.
  std::shared_ptr<bridge::SubMenu> SubMenu() const { return sub_; }
  const MenuItemOptions& ItemOptions() const { return o_; }
  EventMenuItem toEvent() const;

  // Each stores the value in the item's options, then sends an options record of that field.
  pos::Status SetChecked(bool v);
  pos::Status SetEnabled(bool v);
  pos::Status SetLabel(const std::string& v);
  pos::Status SetVisible(bool v);

 private:
  using Object::Object;
  pos::Status set(const char* cmd, const char* done, MenuItemOptions field);
  MenuItemOptions o_;
  std::string rootId_;
  std::shared_ptr<bridge::SubMenu> sub_;
};

class SubMenu : public Object {
 public:
  static std::shared_ptr<SubMenu> newSubMenu(const pos::Context& parent, const std::string& rootId,
                                             std::vector<MenuItemOptions> items, Dispatcher* d,
                                             Identifier* i, std::shared_ptr<Writer> w);
  EventSubMenu toEvent() const;
  // An item on this sub menu's context, not yet part of the menu (see Append, Insert).
  std::shared_ptr<MenuItem> NewItem(MenuItemOptions o);
  // The item is added to the list only after the runtime's done event.
  pos::Status Append(const std::shared_ptr<MenuItem>& item);
  // Fails with "submenu has %d items, position %d is invalid" outside 0..size.
  pos::Status Insert(int64_t position, const std::shared_ptr<MenuItem>& item);
  pos::Status PopupInWindow(Window* w, const MenuPopupOptions& o);
  pos::Status Popup(const MenuPopupOptions& o) { return PopupInWindow(nullptr, o); }
  pos::Status ClosePopupInWindow(Window* w);
  pos::Status ClosePopup() { return ClosePopupInWindow(nullptr); }
  // Walks down the items' sub menus by index; none for no index.
  pos::Result<std::shared_ptr<bridge::SubMenu>> SubMenuAt(const std::vector<int64_t>& indexes);
  // The item at the last index, below the sub menu that the other indexes reach; needs at least
  // one index.
  pos::Result<std::shared_ptr<MenuItem>> Item(const std::vector<int64_t>& indexes);
  const std::vector<std::shared_ptr<MenuItem>>& Items() const { return items_; }
  const std::string& RootID() const { return rootId_; }

 protected:
  using Object::Object;
  // Sets the root id and makes one item per options record, in order.
  void fill(const std::string& rootId, std::vector<MenuItemOptions> items);
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::string rootId_;
};

class Menu : public SubMenu {
 public:
  // Sends the whole tree; returns on "menu.event.created".
  pos::Status Create();
  // Returns on "menu.event.destroyed", which also ends the menu's context.
  pos::Status Destroy();

 private:
  friend std::shared_ptr<Menu> newMenu(const pos::Context&, const std::string&,
                                       std::vector<MenuItemOptions>, Dispatcher*, Identifier*,
                                       std::shared_ptr<Writer>);
  using SubMenu::SubMenu;
};

// A menu rooted at `rootId` (the owner's id) on the owner's context.
std::shared_ptr<Menu> newMenu(const pos::Context& parent, const std::string& rootId,
                              std::vector<MenuItemOptions> items, Dispatcher* d, Identifier* i,
                              std::shared_ptr<Writer> w);

}  // namespace bridge
