// What page handlers, pushes and background tasks may do with a window, looked up by its own
// identifier ("main", "secondary", or a number) in the window registry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/display.h"
#include "pkg/base/error.h"
#include "pkg/tovarine/options.h"

namespace pos::tovarine {

class Operation {
 public:
  virtual ~Operation() = default;

  virtual pos::Status Close() = 0;
  virtual pos::Status ExecuteJavaScript(const std::string& code) = 0;
  virtual pos::Status Focus() = 0;
  // The window's target id on the runtime link.
  virtual std::string GetTovarineID() = 0;
  virtual bool GetDevToolsOpened() = 0;
  // The window's own identifier in the registry, and its parent's (empty for a top-level one).
  virtual std::string GetId() = 0;
  virtual std::string GetPid() = 0;
  // From the runtime's bounds; (0, 0) when they cannot be read.
  virtual std::pair<int64_t, int64_t> GetPosition() = 0;
  // (width, height) from the runtime's bounds; (0, 0) when they cannot be read.
  virtual std::pair<int64_t, int64_t> GetSize() = 0;
  virtual pos::Status Hide() = 0;
  virtual pos::Result<bool> IsMaximized() = 0;
  virtual bool IsMinimized() = 0;
  virtual pos::Status IsMoveRight(bool right, int64_t px) = 0;
  virtual bool IsShown() = 0;
  // Does nothing.
  virtual pos::Status Landfall() = 0;
  virtual pos::Status Maximize() = 0;
  virtual pos::Status Minimize() = 0;
  virtual pos::Status Move(int64_t x, int64_t y) = 0;
  virtual pos::Status MoveInDisplay(const bridge::Display& d, int64_t x, int64_t y) = 0;
  virtual pos::Status MoveTop() = 0;
  // Does nothing.
  virtual pos::Status Off() = 0;
  // Shows the registered window of the option's ID, or creates the option as this window's child.
  virtual pos::Status OpenChildWindow(WindowOption option) = 0;
  // Opens the developer tools and widens the window by 700, or closes them and restores the width.
  virtual pos::Status OpenOrCloseDevTool() = 0;
  virtual std::shared_ptr<bridge::Display> PrimaryDisplay() = 0;
  virtual pos::Status Reload() = 0;
  virtual pos::Status Resize(int64_t width, int64_t height) = 0;
  virtual pos::Status Restore() = 0;
  // Sends {"event", "payload"} to the page; each callback gets the page's answer once.
  virtual pos::Status SendMessage(const std::string& event,
                                  std::optional<nlohmann::ordered_json> payload,
                                  std::vector<ShellCallbackMessage> callbacks = {}) = 0;
  virtual pos::Status SetBounds(int64_t x, int64_t y, int64_t width, int64_t height) = 0;
  virtual pos::Status SetFullScreen(bool on) = 0;
  virtual pos::Status SetIgnoreMouseEvents(bool ignore) = 0;
  // Moves the window, keeping its size.
  virtual pos::Status SetPosition(int64_t x, int64_t y) = 0;
  virtual pos::Status Show() = 0;
  // Stops the whole bridge engine.
  virtual pos::Status Stop() = 0;
  virtual pos::Status Unmaximize() = 0;
};

}  // namespace pos::tovarine
