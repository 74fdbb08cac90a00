// The registry's window wrapper: one runtime window with its own identifier, its parent's and
// a developer-tools toggle. Adapters get it to register listeners on the runtime window.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "bridge/window.h"
#include "pkg/tovarine/operation.h"

namespace pos::tovarine {

class ShellWindow : public Operation {
 public:
  ShellWindow(std::shared_ptr<bridge::Window> w, std::string id, std::string pid,
              TovarineShell* shell)
      : tovarineID_(w->GetID()),
        id_(std::move(id)),
        pid_(std::move(pid)),
        w_(std::move(w)),
        ast_(shell) {}

  // The runtime window, for listeners and the operations not in Operation.
  bridge::Window& Window() { return *w_; }
  const std::shared_ptr<bridge::Window>& WindowPtr() const { return w_; }
  // Both toggle the developer tools as OpenOrCloseDevTool does.
  pos::Status OpenDevTools() { return OpenOrCloseDevTool(); }
  pos::Status CloseDevTools() { return OpenOrCloseDevTool(); }

  pos::Status Close() override { return w_->Close(); }
  pos::Status ExecuteJavaScript(const std::string& code) override {
    return w_->ExecuteJavaScript(code);
  }
  pos::Status Focus() override { return w_->Focus(); }
  std::string GetTovarineID() override { return tovarineID_; }
  bool GetDevToolsOpened() override { return opened_; }
  std::string GetId() override { return id_; }
  std::string GetPid() override { return pid_; }
  std::pair<int64_t, int64_t> GetPosition() override;
  std::pair<int64_t, int64_t> GetSize() override;
  pos::Status Hide() override { return w_->Hide(); }
  pos::Result<bool> IsMaximized() override { return w_->IsMaximized(); }
  bool IsMinimized() override { return w_->IsMinimized(); }
  pos::Status IsMoveRight(bool right, int64_t px) override { return w_->IsMoveRight(right, px); }
  bool IsShown() override { return w_->IsShown(); }
  pos::Status Landfall() override { return {}; }
  pos::Status Maximize() override { return w_->Maximize(); }
  pos::Status Minimize() override { return w_->Minimize(); }
  pos::Status Move(int64_t x, int64_t y) override { return w_->Move(x, y); }
  pos::Status MoveInDisplay(const bridge::Display& d, int64_t x, int64_t y) override {
    return w_->MoveInDisplay(d, x, y);
  }
  pos::Status MoveTop() override { return w_->MoveTop(); }
  pos::Status Off() override { return {}; }
  pos::Status OpenChildWindow(WindowOption option) override;
  pos::Status OpenOrCloseDevTool() override;
  std::shared_ptr<bridge::Display> PrimaryDisplay() override;
  pos::Status Reload() override { return w_->Reload(); }
  pos::Status Resize(int64_t width, int64_t height) override { return w_->Resize(width, height); }
  pos::Status Restore() override { return w_->Restore(); }
  pos::Status SendMessage(const std::string& event, std::optional<nlohmann::ordered_json> payload,
                          std::vector<ShellCallbackMessage> callbacks = {}) override;
  pos::Status SetBounds(int64_t x, int64_t y, int64_t width, int64_t height) override {
    return w_->SetBounds(bridge::RectangleOptions{x, y, height, width});
  }
  pos::Status SetFullScreen(bool on) override { return w_->SetFullScreen(on); }
  pos::Status SetIgnoreMouseEvents(bool ignore) override {
    return w_->SetIgnoreMouseEvents(ignore);
  }
  pos::Status SetPosition(int64_t x, int64_t y) override;
  pos::Status Show() override { return w_->Show(); }
  pos::Status Stop() override;
  pos::Status Unmaximize() override { return w_->Unmaximize(); }

 private:
  pos::Result<bridge::RectangleOptions> bounds();

  std::string tovarineID_, id_, pid_;
  std::shared_ptr<bridge::Window> w_;
  TovarineShell* ast_;
  std::mutex devMu_;  // serialises developer-tools toggles
  std::atomic<bool> opened_{false};
  int64_t width_ = 0;  // guarded by devMu_: width before the tools were opened
};

// Sends {"event", "payload"} to a runtime window; each callback gets the decoded answer (or none
// for an answer without message; a malformed answer calls nothing).
pos::Status SendMessage(bridge::Window& w, const std::string& event,
                        std::optional<nlohmann::ordered_json> payload,
                        std::vector<ShellCallbackMessage> callbacks);

// Decodes a page message {"event", "payload"}; the payload stays raw JSON text.
pos::Result<MessageIn> DecodeMessageIn(const std::string& json);

}  // namespace pos::tovarine
