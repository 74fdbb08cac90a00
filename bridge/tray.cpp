/*
 * Turns each call on a tray, the dock or a notification into one named event, which Command sends
 * and pairs with the answer that ends the wait. Most callers need just success or failure, so Run
 * drops the answer; Bounce reads the id from it. A tray lives until its destroyed event, which
 * cancels its context and so makes later commands fail.
 */
#include "bridge/tray.h"

namespace bridge {

namespace {
pos::Status Run(pos::Result<Event> r) {
  if (!r) return pos::Fail(r.error());
  return {};
}
Event Named(const char* name) {
  Event e;
  e.name = name;
  return e;
}
}  // namespace

std::shared_ptr<Tray> Tray::newTray(const pos::Context& parent, TrayOptions o, Dispatcher* d,
                                    Identifier* i, std::shared_ptr<Writer> w) {
  std::shared_ptr<Tray> t(new Tray(parent, d, i, std::move(w), i->New()));
  t->o_ = std::move(o);
  auto cancel = t->cancel_;
  // Captures the cancel function and not the tray, so the registered listener does not keep the
  // tray alive. It returns true because it is needed once.
  t->On("tray.event.destroyed", [cancel](Event) {
    cancel();
    return true;
  });
  return t;
}

pos::Status Tray::Create() {
  Event e = Named("tray.cmd.create");
  e.trayOptions = o_;
  return Run(Command(std::move(e), "tray.event.created"));
}
pos::Status Tray::Destroy() {
  return Run(Command(Named("tray.cmd.destroy"), "tray.event.destroyed"));
}
pos::Status Tray::SetImage(const std::string& path) {
  // Checked before the options change, so a destroyed tray keeps its old image. After that the new
  // path stays stored even if the command fails, and a later Create sends it.
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  o_.image = path;
  Event e = Named("tray.cmd.set.image");
  e.image = path;
  return Run(Command(std::move(e), "tray.event.image.set"));
}
std::shared_ptr<Menu> Tray::NewMenu(std::vector<MenuItemOptions> items) {
  return newMenu(ctx_, id_, std::move(items), d_, i_, w_);
}

pos::Result<int64_t> Dock::Bounce(const std::string& bounceType) {
  Event e = Named("dock.cmd.bounce");
  e.bounceType = bounceType;
  auto r = Command(std::move(e), "dock.event.bouncing");
  if (!r) return pos::Fail(r.error());
  // This id is what CancelBounce takes to end the bounce.
  return r->id.value_or(0);
}
pos::Status Dock::BounceDownloads(const std::string& filePath) {
  Event e = Named("dock.cmd.bounce.downloads");
  e.filePath = filePath;
  return Run(Command(std::move(e), "dock.event.download.bouncing"));
}
pos::Status Dock::CancelBounce(int64_t id) {
  Event e = Named("dock.cmd.cancel.bounce");
  e.id = id;
  return Run(Command(std::move(e), "dock.event.bouncing.cancelled"));
}
pos::Status Dock::Hide() { return Run(Command(Named("dock.cmd.hide"), "dock.event.hidden")); }
pos::Status Dock::Show() { return Run(Command(Named("dock.cmd.show"), "dock.event.shown")); }
pos::Status Dock::SetBadge(const std::string& badge) {
  Event e = Named("dock.cmd.set.badge");
  e.badge = badge;
  return Run(Command(std::move(e), "dock.event.badge.set"));
}
pos::Status Dock::SetIcon(const std::string& image) {
  Event e = Named("dock.cmd.set.icon");
  e.image = image;
  return Run(Command(std::move(e), "dock.event.icon.set"));
}
// The root is the dock's own fixed id, which attaches the menu to it.
std::shared_ptr<Menu> Dock::NewMenu(std::vector<MenuItemOptions> items) {
  return newMenu(ctx_, "dock", std::move(items), d_, i_, w_);
}

pos::Status Notification::Create() {
  // Support was settled when the object was made, so a later change in the engine has no effect
  // here.
  if (!supported_) return {};
  Event e = Named("notification.cmd.create");
  e.notificationOptions = o_;
  return Run(Command(std::move(e), "notification.event.created"));
}
pos::Status Notification::Show() {
  if (!supported_) return {};
  return Run(Command(Named("notification.cmd.show"), "notification.event.shown"));
}

}  // namespace bridge
