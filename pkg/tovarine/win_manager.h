// The process-wide registry of the POS windows by their own identifiers, with parents and
// children. Creation holds the write lock until the page has loaded, bounded by
// kWindowLoadTimeout, so two creations of one identifier never both create a window.
#pragma once

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "pkg/base/log/logger.h"
#include "pkg/tovarine/operation.h"

namespace pos::tovarine {

// How long a creation waits for the page to finish loading before it reports a failure (the
// registry's lock is released then; the window stays registered).
inline std::chrono::milliseconds kWindowLoadTimeout{30000};

// The registry lives as long as the process; the shell it serves (with its logger and its
// windows) is bound by that shell's making and unbound when that shell ends.
class WinManager {
 public:
  // The registered window, or none.
  std::shared_ptr<Operation> GetWindByID(const std::string& id);
  // A snapshot of all registered windows, in no fixed order.
  std::vector<std::shared_ptr<Operation>> GetAllWinds();
  // Registers a window made elsewhere; a registered identifier changes nothing.
  void AddWindByID(std::shared_ptr<Operation> op);
  // Closes the window and everything below it (children first) and unregisters them; close
  // errors are logged. Always gives no error.
  pos::Status CloseWindows(const std::string& id);

  // For the shell: create and register a top-level window, or one as the parent's child.
  pos::Result<std::shared_ptr<Operation>> createWin(WindowOption& option);
  pos::Result<std::shared_ptr<Operation>> createChildWin(WindowOption& option, Operation& parent);

  // The bound shell, or none.
  TovarineShell* Shell();

  // Binds `shell` (and its logger `lg`) in place of the shell bound before.
  void Bind(pos::log::Logger* lg, TovarineShell* shell);
  // When `shell` is the bound one: forgets its windows (without closing them: its engine has
  // stopped) and leaves no shell bound.
  void Unbind(TovarineShell* shell);

 private:
  struct WinNode {
    std::shared_ptr<Operation> op;
    std::optional<std::list<std::shared_ptr<Operation>>::iterator>
        cur;  // entry in the parent's list
    std::list<std::shared_ptr<Operation>> children;
  };
  pos::Result<std::shared_ptr<Operation>> create(WindowOption& option, Operation* parent);
  void closeLocked(const std::string& id);
  // Registers under the option's ID, linked to its parent when that is registered.
  void registerLocked(const std::string& id, const std::string& pid, std::shared_ptr<Operation> op);

  pos::log::Logger* logLocked();

  std::shared_mutex mu_;
  pos::log::Logger* lg_ = nullptr;       // guarded by mu_
  TovarineShell* ast_ = nullptr;         // guarded by mu_
  std::map<std::string, WinNode> wins_;  // guarded by mu_
};

// The process-wide registry, made on the first call, with `shell` and its logger `lg` bound.
WinManager* newManager(pos::log::Logger* lg, TovarineShell* shell);
// The process-wide registry, or none before the first shell was built.
WinManager* Manager();

}  // namespace pos::tovarine
