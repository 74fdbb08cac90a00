// Test support: a window that records what it was asked and answers from its fields, for page
// handler and push tests. Register it with tovarine::Manager()->AddWindByID.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "pkg/tovarine/operation.h"

namespace pos::core::testing {

// Commands go through Call, which records them in calls_, while SendMessage records in sent_.
// Queries answer from the fields or with constants and leave no record. Commands do not change the
// answers: after Hide, IsShown still gives `shown`.
class FakeWindow : public tovarine::Operation {
 public:
  explicit FakeWindow(std::string id) : id_(std::move(id)) {}

  // A message sent without a payload stays distinct from one whose payload is JSON null.
  struct Sent {
    std::string event;
    std::optional<nlohmann::ordered_json> payload;
  };

  // Returns a copy made under the lock, so a test can go through it while other threads go on
  // recording.
  std::vector<std::string> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::vector<Sent> Messages() const {
    std::lock_guard lk(mu_);
    return sent_;
  }
  // Compares the whole recorded text, arguments included: after Move(1520, 240), "Move 1520 240"
  // is found and "Move" is not. Calls takes mu_ itself, so this must not be called with mu_ held.
  bool Called(const std::string& what) const {
    for (const auto& c : Calls()) {
      if (c == what) return true;
    }
    return false;
  }

  // Answers; change them before the window is used concurrently.
  bool shown = true, minimized = false, maximized = false;
  int64_t x = 10, y = 20;
  // Read by Call and SendMessage. A failing command is still recorded, but a failing message is
  // not.
  std::optional<Error> fail;  // window commands fail with it when set

  Status Close() override { return Call("Close"); }
  Status ExecuteJavaScript(const std::string&) override { return Call("ExecuteJavaScript"); }
  Status Focus() override { return Call("Focus"); }
  // Differs from GetId on purpose of telling the two apart: for "main" this gives "t-main".
  std::string GetTovarineID() override { return "t-" + id_; }
  bool GetDevToolsOpened() override { return false; }
  std::string GetId() override { return id_; }
  std::string GetPid() override { return ""; }
  std::pair<int64_t, int64_t> GetPosition() override { return {x, y}; }
  // Fixed, whatever Resize or SetBounds were given.
  std::pair<int64_t, int64_t> GetSize() override { return {360, 90}; }
  Status Hide() override { return Call("Hide"); }
  Result<bool> IsMaximized() override { return maximized; }
  bool IsMinimized() override { return minimized; }
  // The arguments are not recorded, so a test can tell that the call was made but not with what.
  Status IsMoveRight(bool, int64_t) override { return Call("IsMoveRight"); }
  bool IsShown() override { return shown; }
  // Succeeds without a record even when `fail` is set, as does Off.
  Status Landfall() override { return {}; }
  Status Maximize() override { return Call("Maximize"); }
  Status Minimize() override { return Call("Minimize"); }
  Status Move(int64_t mx, int64_t my) override { return Call(fmt::format("Move {} {}", mx, my)); }
  Status MoveInDisplay(const tovarine::Display&, int64_t, int64_t) override {
    return Call("MoveInDisplay");
  }
  Status MoveTop() override { return Call("MoveTop"); }
  Status Off() override { return {}; }
  Status OpenChildWindow(tovarine::WindowOption) override { return Call("OpenChildWindow"); }
  Status OpenOrCloseDevTool() override { return Call("OpenOrCloseDevTool"); }
  // No display: code that places windows by display size, such as the main page's login, skips
  // that step with this window.
  std::shared_ptr<tovarine::Display> PrimaryDisplay() override { return nullptr; }
  Status Reload() override { return Call("Reload"); }
  Status Resize(int64_t, int64_t) override { return Call("Resize"); }
  Status Restore() override { return Call("Restore"); }
  Status SendMessage(const std::string& event, std::optional<nlohmann::ordered_json> payload,
                     std::vector<tovarine::ShellCallbackMessage>) override {
    std::lock_guard lk(mu_);
    // Checked before recording, so Messages lists just the sends that succeeded.
    if (fail) return Fail(*fail);
    sent_.push_back({event, std::move(payload)});
    return {};
  }
  Status SetBounds(int64_t bx, int64_t by, int64_t w, int64_t h) override {
    return Call(fmt::format("SetBounds {} {} {} {}", bx, by, w, h));
  }
  Status SetFullScreen(bool) override { return Call("SetFullScreen"); }
  Status SetIgnoreMouseEvents(bool on) override {
    // fmt writes a bool as a word, so the record reads "SetIgnoreMouseEvents true".
    return Call(fmt::format("SetIgnoreMouseEvents {}", on));
  }
  Status SetPosition(int64_t, int64_t) override { return Call("SetPosition"); }
  Status Show() override { return Call("Show"); }
  Status Stop() override { return Call("Stop"); }
  Status Unmaximize() override { return Call("Unmaximize"); }

 private:
  Status Call(std::string what) {
    std::lock_guard lk(mu_);
    // Recorded before the failure check, so a test can see that a command was tried even though it
    // failed.
    calls_.push_back(std::move(what));
    if (fail) return Fail(*fail);
    return {};
  }
  mutable std::mutex mu_;
  std::string id_;
  std::vector<std::string> calls_;  // guarded by mu_
  std::vector<Sent> sent_;          // guarded by mu_
};

}  // namespace pos::core::testing
