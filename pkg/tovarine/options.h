// What the POS program hands to the desktop shell: the shell's options, one window to create,
// menu items in the shell's terms, and the page messages with their handlers. This is the whole
// vocabulary of the shell: a program above it names these and never the bridge.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/display.h"
#include "bridge/event.h"
#include "bridge/menu.h"
#include "bridge/tovarine.h"
#include "bridge/tray.h"
#include "bridge/window.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::tovarine {

// The records that travel to the runtime are the bridge's own, shared outright: the shell's
// options hold them as they are, so a field added to one of them reaches the runtime with
// nothing to copy on the way. The same holds for the events, the listeners and the objects that
// the shell hands to its callbacks and adapters.
using bridge::Accelerator;
using bridge::Display;
using bridge::Event;
using bridge::Listener;
using bridge::MenuItemFields;
using bridge::NotificationOptions;
using bridge::TrayOptions;
using bridge::WebPreferences;
using bridge::WindowOptions;
using Engine = bridge::Tovarine;
using bridge::Menu;
using bridge::Tray;
using bridge::Window;
// The value tables of "type", "titleBarStyle" and "role" (MenuItemTypeCheckbox, ...).
using namespace bridge::option_values;

// Settings handed unchanged to the engine's options of the same names.
using TovarineOption = bridge::EngineOptions;
// A desktop notification: the bridge's record itself.
using ShellNotificationOptions = bridge::NotificationOptions;

class TovarineShell;
class ShellWindow;
class Operation;

// A message from a page: the event name and the payload as raw JSON text (empty when none).
struct MessageIn {
  std::string Event;
  std::string Payload;
};

// A message to a page, also the form of every answer: {"event": ..., "payload": ...}; the
// payload is left out when there is none (a text payload goes out as a JSON string).
struct MessageOut {
  std::string Event;
  std::optional<nlohmann::ordered_json> Payload;
  nlohmann::ordered_json ToJson() const;
};

// The answer payload of the built-in handler and of the POS page handlers:
// {"Errno": 0 | -400 | -401, "Error": "ok" or the reason, "Data": any value or null}.
struct PayloadAck {
  int64_t Errno = 0;
  std::string Error = "ok";
  nlohmann::ordered_json Data;  // null when absent
  nlohmann::ordered_json ToJson() const;
};

// What a message handler gives back: an answer value (or none) and an error (or none). With an
// error the page's answer is named "error" instead of "<event>.callback".
struct HandlerResult {
  std::optional<nlohmann::ordered_json> Answer;
  std::optional<pos::Error> Err;
};
// A handler that may decline a message: Handled false passes it on to the built-in commands.
struct OptHandlerResult {
  std::optional<nlohmann::ordered_json> Answer;
  bool Handled = false;
  std::optional<pos::Error> Err;
};

// The built-in handler's form: (window that received the message, message).
using MessageHandler = std::function<HandlerResult(Operation& window, const MessageIn& in)>;
// A window's own page-message handler, asked before the built-in window commands.
using OptMessageHandler = std::function<OptHandlerResult(Operation& window, const MessageIn& in)>;
// Gets the page's answer to a program message (none when the page answered without one).
using ShellCallbackMessage = std::function<void(const std::optional<MessageIn>& answer)>;

// A click listener in the shell's terms: (shell, click event) -> true removes it.
using ShellListener = std::function<bool(TovarineShell& shell, const Event& click)>;
// Called once with the new engine, before anything else is set up.
using TovarineAdapter = std::function<void(Engine& engine)>;
// Called once with a new window before it is created on the runtime side (under the registry's
// write lock: it must not call the registry). It registers the window's listeners.
using WindowAdapter = std::function<void(ShellWindow& window)>;
// Called at the end of a successful start with what was created (windows in `Windows` order).
using AfterStarted = std::function<pos::Status(
    Engine& engine, const std::vector<std::shared_ptr<Window>>& windows, std::shared_ptr<Menu> menu,
    std::shared_ptr<Tray> tray, std::shared_ptr<Menu> trayMenu)>;
// Embedded files: path -> bytes; folder -> entry names (fails for a file); and the restore of
// the resources folder (data directory, relative resources path).
using Asset = std::function<pos::Result<std::string>(const std::string& path)>;
using AssetDir = std::function<pos::Result<std::vector<std::string>>(const std::string& path)>;
using RestoreAssets =
    std::function<pos::Status(const std::string& dataDir, const std::string& rel)>;

// A menu item in the shell's terms: the bridge's item values as they are, a click listener that
// also gets the shell, and the items of its sub menu.
struct ShellMenuItemOptions : MenuItemFields {
  ShellListener OnClick;
  std::vector<ShellMenuItemOptions> SubMenu;

  // The engine's item options: the same values, OnClick calling this OnClick with `shell`,
  // SubMenu converted item by item.
  bridge::MenuItemOptions getTovarineOpt(TovarineShell& shell) const;
};

// One window to create. The shell writes into the record it is given (ID when empty,
// ResourcesPath, the preload path), so concurrent creations need records of their own.
struct WindowOption {
  std::string ID;   // own identifier in the registry ("main", "secondary"); empty: numbered
  std::string PID;  // parent's own identifier; empty for a top-level window
  WindowAdapter Adapter;
  std::string Homepage;       // a URL, or a file path made absolute against the working folder
  std::string ResourcesPath;  // folder of a local homepage under the data folder (for a log line)
  OptMessageHandler MessageHandler;
  // The runtime window settings, shared with the window once it exists (it records its state).
  std::shared_ptr<WindowOptions> Options = std::make_shared<WindowOptions>();
};

struct ShellOptions {
  TovarineAdapter Adapter;
  pos::tovarine::Asset Asset;
  pos::tovarine::AssetDir AssetDir;
  pos::tovarine::RestoreAssets RestoreAssets;
  TovarineOption TovarineOptions;
  bool Debug = false;
  std::vector<int> IgnoredSignals;
  pos::log::Logger* Logger = nullptr;
  std::vector<ShellMenuItemOptions> MenuOptions;  // empty: no application menu
  pos::tovarine::AfterStarted AfterStarted;
  std::vector<ShellMenuItemOptions> TrayMenuOptions;
  std::optional<bridge::TrayOptions> TrayOptions;  // none: no tray
  std::vector<WindowOption> Windows;
};

}  // namespace pos::tovarine
