// The desktop shell: the POS program's layer over the bridge engine. It builds the engine from
// its options, and on Start starts the engine, creates the listed windows, the application menu,
// the tray with its menu, and hands them to the after-start callback. Every window is created
// through the process-wide registry and gets the page-message routing.
#pragma once

#include <atomic>
#include <memory>

#include "bridge/tovarine.h"
#include "pkg/app/shell.h"
#include "pkg/tovarine/options.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::tovarine {

class TovarineShell : public pos::app::Shell {
 public:
  // Joins the engine's tasks.
  ~TovarineShell() override;

  // Starts the engine, then creates windows, menu and tray in order; the first failure ends it
  // ("starting tovarine failed: ...", a window's error, "creating menu failed: ...",
  // "creating tray failed: ...", "creating tray menu failed: ...", or the callback's error).
  pos::Status Start() override;
  // Stops the engine's worker (the application object's stop).
  void Stop() override { ast_->Stop(); }
  void Wait() override { ast_->Wait(); }
  void HandleSignals(std::function<void(int)> handler) override {
    ast_->HandleSignals({std::move(handler)});
  }

  // Creates and registers one top-level window, or gives the registered one of the same ID.
  pos::Result<std::shared_ptr<Operation>> NewWindow(WindowOption& option);
  // The same, created as the parent's child.
  pos::Result<std::shared_ptr<Operation>> createChildWindow(WindowOption& option,
                                                            Operation& parent);
  // Stops the engine; always no error.
  pos::Status Close();
  // With at least one handler, lets the engine's signal task call them.
  void WaitSignals(std::vector<std::function<void(int)>> handlers);
  // Creates and shows a desktop notification (nothing when the runtime has none).
  pos::Status PopNotification(const ShellNotificationOptions& o);
  // The built-in page-message handler: window commands and page log events.
  HandlerResult messageHandler(Operation& window, const MessageIn& in);

  bridge::Tovarine& Engine() { return *ast_; }
  pos::log::Logger* Logger() const { return lg_; }
  ShellOptions& Options() { return ops_; }
  // Tasks of the shell (window creations); joined when the shell ends, after the engine stopped.
  bridge::TaskSet& Tasks() { return tasks_; }

 private:
  friend pos::Result<std::shared_ptr<TovarineShell>> NewTovarine(ShellOptions o);
  TovarineShell() = default;
  void prepare(WindowOption& option);

  ShellOptions ops_;
  pos::log::Logger* lg_ = nullptr;
  std::unique_ptr<bridge::Tovarine> ast_;
  pos::tovarine::AfterStarted afterStarted_;
  WinManager* winManager_ = nullptr;
  bridge::TaskSet tasks_;
};

// Builds the shell and its engine (and runs the resource restore when RestoreAssets is set).
pos::Result<std::shared_ptr<TovarineShell>> NewTovarine(ShellOptions o);

// The next number of the process-wide window counter, in decimal ("1", "2", ...).
std::string NextWindowNumber();

}  // namespace pos::tovarine
