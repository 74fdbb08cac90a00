/*
 * Keeps a tree of windows in one map keyed by identifier, where each node holds its window, its
 * children and its own position in the parent's child list. Creation and adoption both pass
 * through registerLocked, which makes the parent link, and closing follows those links downwards.
 * Methods ending in Locked expect the caller to hold mu_, which is not recursive, so they must not
 * call the public methods. A shell has to be bound before a window can be created.
 */
#include "pkg/tovarine/win_manager.h"

#include <atomic>
#include <future>
#include <mutex>

#include "bridge/listener.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/tovarine/messages.h"
#include "pkg/tovarine/shell.h"
#include "pkg/tovarine/shell_window.h"

namespace pos::tovarine {

namespace {
std::once_flag gManagerOnce;
std::atomic<WinManager*> gManager{nullptr};
}  // namespace

WinManager* newManager(pos::log::Logger* lg, TovarineShell* shell) {
  std::call_once(gManagerOnce,
                 [] { gManager = new WinManager(); });  // lives as long as the process
  gManager.load()->Bind(lg, shell);
  return gManager;
}

WinManager* Manager() { return gManager; }

void WinManager::Bind(pos::log::Logger* lg, TovarineShell* shell) {
  std::unique_lock lk(mu_);
  lg_ = lg;
  ast_ = shell;
}

void WinManager::Unbind(TovarineShell* shell) {
  // Declared outside the locked block so that the map's references to the windows are dropped
  // after mu_ is released.
  std::map<std::string, WinNode> gone;
  {
    std::unique_lock lk(mu_);
    // A shell that ends after another was bound must not clear its successor's state.
    if (ast_ != shell) return;
    ast_ = nullptr;
    lg_ = nullptr;
    gone.swap(wins_);
  }
}

TovarineShell* WinManager::Shell() {
  std::shared_lock lk(mu_);
  return ast_;
}

pos::log::Logger* WinManager::logLocked() {
  static auto* none = new pos::log::NullLogger;  // lives as long as the process
  return lg_ ? lg_ : none;
}

std::shared_ptr<Operation> WinManager::GetWindByID(const std::string& id) {
  std::shared_lock lk(mu_);
  auto it = wins_.find(id);
  return it == wins_.end() ? nullptr : it->second.op;
}

std::vector<std::shared_ptr<Operation>> WinManager::GetAllWinds() {
  std::shared_lock lk(mu_);
  std::vector<std::shared_ptr<Operation>> out;
  out.reserve(wins_.size());
  for (auto& [id, n] : wins_) out.push_back(n.op);
  return out;
}

void WinManager::registerLocked(const std::string& id, const std::string& pid,
                                std::shared_ptr<Operation> op) {
  WinNode node{op, std::nullopt, {}};
  // An empty or unregistered pid leaves cur unset, so closing this window later touches no parent
  // list.
  if (!pid.empty()) {
    auto parent = wins_.find(pid);
    if (parent != wins_.end()) {
      parent->second.children.push_back(op);
      node.cur = std::prev(parent->second.children.end());
    }
  }
  wins_[id] = std::move(node);
}

void WinManager::AddWindByID(std::shared_ptr<Operation> op) {
  std::unique_lock lk(mu_);
  std::string id = op->GetId();
  logLocked()->Debugf("wind id :{}", id);
  if (wins_.contains(id)) return;
  // Read before op is moved into the registration.
  std::string pid = op->GetPid();
  registerLocked(id, pid, std::move(op));
  logLocked()->Debugf("add window id: {}, pid: {}", id, pid);
}

pos::Status WinManager::CloseWindows(const std::string& id) {
  std::unique_lock lk(mu_);
  closeLocked(id);
  return {};
}

// Closes depth first: if A has children B and C, and B has child D, the order is D, B, C, A.
void WinManager::closeLocked(const std::string& id) {
  auto it = wins_.find(id);
  if (it == wins_.end()) return;
  WinNode node = std::move(it->second);
  // Erased before the recursion, so a child finds no parent entry and cannot erase itself from the
  // list being walked here.
  wins_.erase(it);
  for (auto& child : node.children) {
    std::string cid = child->GetId();
    logLocked()->Debugf("close windows {}", cid);
    closeLocked(cid);
  }
  if (node.cur) {
    auto parent = wins_.find(node.op->GetPid());
    if (parent != wins_.end()) parent->second.children.erase(*node.cur);
  }
  // A failed close is only logged, so the remaining windows are still closed.
  if (auto st = node.op->Close(); !st) logLocked()->Errorf("close winds: {}", st.error().Text());
}

pos::Result<std::shared_ptr<Operation>> WinManager::createWin(WindowOption& option) {
  return create(option, nullptr);
}

pos::Result<std::shared_ptr<Operation>> WinManager::createChildWin(WindowOption& option,
                                                                   Operation& parent) {
  return create(option, &parent);
}

pos::Result<std::shared_ptr<Operation>> WinManager::create(WindowOption& option,
                                                           Operation* parent) {
  std::unique_lock lk(mu_);
  if (auto it = wins_.find(option.ID); it != wins_.end()) return it->second.op;
  if (!ast_) return pos::Fail("no desktop shell");
  // Only a ShellWindow gives access to the runtime window that CreateChild needs; the link in the
  // registry follows option.PID instead.
  auto* parentWin = parent ? dynamic_cast<ShellWindow*>(parent) : nullptr;
  if (parent && !parentWin) return pos::Fail("the parent is not a window of this shell");
  auto bw = ast_->Engine().NewWindow(option.Homepage, option.Options);
  if (!bw) return pos::Fail(bw.error());
  auto sw = std::make_shared<ShellWindow>(*bw, option.ID, option.PID, ast_);
  registerLocked(option.ID, option.PID, sw);

  MessageHandler chain;
  TovarineShell* shell = ast_;
  if (option.MessageHandler) {
    chain = [own = option.MessageHandler, shell](Operation& w,
                                                 const MessageIn& in) -> HandlerResult {
      auto r = own(w, in);
      if (r.Handled) return HandlerResult{std::move(r.Answer), std::move(r.Err)};
      return shell->messageHandler(w, in);
    };
  } else {
    chain = [shell](Operation& w, const MessageIn& in) { return shell->messageHandler(w, in); };
  }
  // Held weakly because the window owns its runtime window, and a strong reference in that one's
  // listener could keep both alive.
  std::weak_ptr<Operation> weak = sw;
  (*bw)->OnMessage(handleMessages(weak, std::move(chain), logLocked()));
  // Runs before the load starts, so its listeners miss nothing, but with mu_ held: an adapter that
  // calls the registry would deadlock.
  if (option.Adapter) option.Adapter(*sw);

  // The page load is awaited on a task of its own so that a page that never loads cannot hold
  // the registry's lock for ever.
  auto created = std::make_shared<std::promise<pos::Status>>();
  // The promise is shared with the task because the task may finish after the wait below has timed
  // out and this call has returned.
  auto result = created->get_future();
  std::shared_ptr<bridge::Window> parentBw = parentWin ? parentWin->WindowPtr() : nullptr;
  ast_->Tasks().Go([created, w = *bw, parentBw] {
    created->set_value(parentBw ? w->CreateChild(parentBw.get()) : w->Create());
  });
  if (result.wait_for(kWindowLoadTimeout) != std::future_status::ready) {
    return pos::Fail(fmt::format("window {} did not finish loading within {}", option.ID,
                                 bridge::FormatDuration(kWindowLoadTimeout)));
  }
  auto st = result.get();
  if (!st) return pos::Fail(st.error());
  return std::shared_ptr<Operation>(sw);
}

}  // namespace pos::tovarine
