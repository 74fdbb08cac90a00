// The tray icon, the dock (fixed id "dock") and notifications. Each command checks the object's
// context, writes one event and waits for its done event (no time limit).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/event.h"
#include "bridge/menu.h"
#include "bridge/object.h"

namespace bridge {

class Tray : public Object {
 public:
  // Takes the next id; "tray.event.destroyed" ends the tray's context.
  static std::shared_ptr<Tray> newTray(const pos::Context& parent, TrayOptions o, Dispatcher* d,
                                       Identifier* i, std::shared_ptr<Writer> w);
  pos::Status Create();
  pos::Status Destroy();
  // Stores the path as the options' image, then sends it under the event's own "image" key.
  pos::Status SetImage(const std::string& path);
  std::shared_ptr<Menu> NewMenu(std::vector<MenuItemOptions> items);
  const TrayOptions& Options() const { return o_; }

 private:
  using Object::Object;
  TrayOptions o_;
};

class Dock : public Object {
 public:
  Dock(const pos::Context& parent, Dispatcher* d, Identifier* i, std::shared_ptr<Writer> w)
      : Object(parent, d, i, std::move(w), "dock") {}
  // The bounce id of the answer (0 when absent or on failure).
  pos::Result<int64_t> Bounce(const std::string& bounceType);
  pos::Status BounceDownloads(const std::string& filePath);
  pos::Status CancelBounce(int64_t id);
  pos::Status Hide();
  pos::Status Show();
  pos::Status SetBadge(const std::string& badge);
  pos::Status SetIcon(const std::string& image);
  std::shared_ptr<Menu> NewMenu(std::vector<MenuItemOptions> items);
};

class Notification : public Object {
 public:
  Notification(const pos::Context& parent, NotificationOptions o, bool supported, Dispatcher* d,
               Identifier* i, std::shared_ptr<Writer> w)
      : Object(parent, d, i, std::move(w), i->New()), o_(std::move(o)), supported_(supported) {}
  // Without runtime support both succeed at once and write nothing.
  pos::Status Create();
  pos::Status Show();

 private:
  NotificationOptions o_;
  bool supported_;
};

}  // namespace bridge
