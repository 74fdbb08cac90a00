/*
 * Builds the engine and the shell from the options, and turns those options into windows, menus
 * and a tray once the engine runs. NewTovarine comes first: it creates the engine, restores the
 * resources and stores the options; Start then works through them and hands the results to the
 * callback. A window passes through prepare and then the registry, which is given the shell as a
 * plain pointer and is unbound in the destructor. The JSON forms of page messages and answers are
 * built here too.
 */
#include "pkg/tovarine/shell.h"

#include <fmt/format.h>

#include <filesystem>

#include "bridge/bundler/provisioner.h"
#include "pkg/base/log/mask.h"
#include "pkg/dirs.h"
#include "pkg/settings.h"
#include "pkg/tovarine/restore.h"
#include "pkg/tovarine/shell_window.h"

namespace pos::tovarine {
namespace fs = std::filesystem;

namespace {
std::atomic<int64_t> gWindowCounter{0};
}  // namespace

// The atomic increment gives concurrent callers different numbers, starting at 1.
std::string NextWindowNumber() { return std::to_string(++gWindowCounter); }

nlohmann::ordered_json MessageOut::ToJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["event"] = Event;
  // A Payload that holds null is still sent, as "payload": null; only an unset one drops the key.
  if (Payload) j["payload"] = *Payload;
  return j;
}

nlohmann::ordered_json PayloadAck::ToJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Errno"] = Errno;
  j["Error"] = Error;
  j["Data"] = Data;
  return j;
}

bridge::MenuItemOptions ShellMenuItemOptions::getTovarineOpt(TovarineShell& shell) const {
  bridge::MenuItemOptions o;
  // Copies only the shared base part; the listener and the sub menu differ in type and are
  // converted below.
  static_cast<MenuItemFields&>(o) = *this;
  if (OnClick) {
    // Keeps a copy of the listener but the plain address of the shell, so the shell must outlive
    // the menu's clicks. An item without a listener leaves o.OnClick empty.
    o.OnClick = [fn = OnClick, s = &shell](bridge::Event e) { return fn(*s, e); };
  }
  for (const auto& sub : SubMenu) o.SubMenu.push_back(sub.getTovarineOpt(shell));
  return o;
}

pos::Result<std::shared_ptr<TovarineShell>> NewTovarine(ShellOptions o) {
  // Used through a plain pointer by the restore and by prepare, so it must be set and must outlive
  // the shell.
  pos::log::Logger* lg = o.Logger;
  bridge::Options bo;
  static_cast<bridge::EngineOptions&>(bo) = o.TovarineOptions;
  bo.AppName = std::string(pos::appName);
  bo.AppIconDarwinPath = std::string(pos::appIconDarwinPath);
  bo.AppIconDefaultPath = std::string(pos::appIconDefaultPath);
  bo.BaseDirectoryPath = pos::baseDir();
  bo.DataDirectoryPath = pos::dataDir();
  auto [engine, err] = bridge::Tovarine::New(lg, bo);
  if (err) return pos::Fail(*err);
  if (o.Adapter) o.Adapter(*engine);
  if (o.Asset) {
    auto asset = o.Asset;
    engine->SetProvisioner(
        bundler::NewProvisioner([asset](const std::string& name) { return asset(name); }, lg));
  }
  if (o.RestoreAssets) {
    if (auto st = restoreResources(lg, *engine, o.Asset, o.AssetDir, o.RestoreAssets, "resources");
        !st) {
      return pos::Fail(st.error());
    }
  }
  std::shared_ptr<TovarineShell> shell(new TovarineShell());
  shell->lg_ = lg;
  shell->ast_ = std::move(engine);
  // Copied out before the next line moves o away.
  shell->afterStarted_ = o.AfterStarted;
  shell->ops_ = std::move(o);
  shell->winManager_ = newManager(lg, shell.get());
  return shell;
}

TovarineShell::~TovarineShell() {
  // The order counts: the tasks may use the engine, so they are joined after it is stopped and
  // before it is destroyed, and the registry is unbound while the shell still exists.
  if (ast_) ast_->Stop();
  tasks_.Join();
  if (winManager_) winManager_->Unbind(this);
  ast_.reset();
}

pos::Status TovarineShell::Start() {
  if (auto st = ast_->Start(); !st)
    return pos::Fail(pos::Wrap("starting tovarine failed", st.error()));
  // Sized ahead so that entry i belongs to ops_.Windows[i]; it stays null when the created object
  // is not a ShellWindow.
  std::vector<std::shared_ptr<bridge::Window>> windows(ops_.Windows.size());
  for (size_t i = 0; i < ops_.Windows.size(); ++i) {
    auto& opt = ops_.Windows[i];
    if (opt.ID.empty()) opt.ID = NextWindowNumber();
    auto w = NewWindow(opt);
    if (!w) return pos::Fail(w.error());
    if (auto* sw = dynamic_cast<ShellWindow*>(w->get())) windows[i] = sw->WindowPtr();
  }
  std::shared_ptr<bridge::Menu> menu, trayMenu;
  std::shared_ptr<bridge::Tray> tray;
  if (!ops_.MenuOptions.empty()) {
    std::vector<bridge::MenuItemOptions> items;
    for (const auto& it : ops_.MenuOptions) items.push_back(it.getTovarineOpt(*this));
    menu = ast_->NewMenu(std::move(items));
    if (auto st = menu->Create(); !st)
      return pos::Fail(pos::Wrap("creating menu failed", st.error()));
  }
  if (ops_.TrayOptions) {
    // A relative path such as icons/a.png is taken from the data directory and written back into
    // the options; an absent or empty one is left alone.
    auto& image = ops_.TrayOptions->image;
    if (image && !image->empty() && !fs::path(*image).is_absolute()) {
      image = (fs::path(ast_->Paths().DataDirectory()) / *image).string();
    }
    tray = ast_->NewTray(*ops_.TrayOptions);
    if (auto st = tray->Create(); !st)
      return pos::Fail(pos::Wrap("creating tray failed", st.error()));
    if (!ops_.TrayMenuOptions.empty()) {
      std::vector<bridge::MenuItemOptions> items;
      for (const auto& it : ops_.TrayMenuOptions) items.push_back(it.getTovarineOpt(*this));
      trayMenu = tray->NewMenu(std::move(items));
      if (auto st = trayMenu->Create(); !st)
        return pos::Fail(pos::Wrap("creating tray menu failed", st.error()));
    }
  }
  // A menu or tray that was not configured arrives here as a null pointer.
  if (afterStarted_) {
    if (auto st = afterStarted_(*ast_, windows, menu, tray, trayMenu); !st) return st;
  }
  return {};
}

void TovarineShell::prepare(WindowOption& option) {
  const std::string& data = ast_->Paths().DataDirectory();
  // Serves the log line alone; Homepage is not changed. A value with :// or a leading backslash is
  // shown as it is, while index.html is placed below the data directory and ResourcesPath.
  std::string location;
  if (option.Homepage.find("://") == std::string::npos && !option.Homepage.starts_with("\\")) {
    if (option.ResourcesPath.empty()) {
      option.ResourcesPath = (fs::path("resources") / std::string(pos::appName)).string();
    }
    location = (fs::path(data) / option.ResourcesPath / option.Homepage).string();
  } else {
    location = option.Homepage;
  }
  lg_->Debugf("ResourcesPath: {}", pos::log::Masked{location});
  lg_->Debugf("WindowsID: {}", option.ID);
  if (option.Options && option.Options->webPreferences && option.Options->webPreferences->preload) {
    auto& preload = *option.Options->webPreferences->preload;
    // Written into the record shared with the window. An absolute preload path stays as it is,
    // because joining drops what stands before it.
    preload = (fs::path(pos::dataDir()) / "resources" / preload).string();
    lg_->Debugf("preload path: {}", preload);
  }
}

pos::Result<std::shared_ptr<Operation>> TovarineShell::NewWindow(WindowOption& option) {
  prepare(option);
  return winManager_->createWin(option);
}

pos::Result<std::shared_ptr<Operation>> TovarineShell::createChildWindow(WindowOption& option,
                                                                         Operation& parent) {
  prepare(option);
  return winManager_->createChildWin(option, parent);
}

pos::Status TovarineShell::Close() {
  ast_->Stop();
  return {};
}

void TovarineShell::WaitSignals(std::vector<std::function<void(int)>> handlers) {
  if (handlers.empty()) return;
  ast_->HandleSignals(std::move(handlers));
}

pos::Status TovarineShell::PopNotification(const ShellNotificationOptions& o) {
  auto note = ast_->NewNotification(o);
  if (auto st = note->Create(); !st) return st;
  return note->Show();
}

}  // namespace pos::tovarine
