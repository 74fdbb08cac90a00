/*
 * Runs the worker's long-lived tasks on threads kept in one process-wide list, and holds the
 * bodies of two such tasks. Background adds threads until StopBackground sets the stopped flag;
 * from then on a new task is dropped without notice. Both loops here watch a stop token, so a stop
 * request ends them and lets the join finish.
 */
#include "core/pos/background.h"

#include <fmt/format.h>

#include <list>
#include <mutex>
#include <thread>

#include "core/pkg/updater/check_update.h"
#include "core/pkg/updater/main_page.h"
#include "core/pos/client/conn_state.h"
#include "core/pos/data/store.h"
#include "core/pos/state.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core {
namespace {

struct Tasks {
  std::mutex mu;
  std::list<std::jthread> running;  // guarded by mu
  bool stopped = false;             // guarded by mu
  ~Tasks() { StopBackground(); }
};

Tasks& tasks() {
  static Tasks t;
  return t;
}

}  // namespace

void Background(std::function<void(std::stop_token)> fn) {
  auto& t = tasks();
  std::lock_guard lk(t.mu);
  if (t.stopped) return;
  t.running.emplace_back(std::move(fn));
}

void StopBackground() {
  auto& t = tasks();
  std::list<std::jthread> running;
  {
    std::lock_guard lk(t.mu);
    t.stopped = true;
    // Taking the list out lets the join run without mu; a task that calls Background while it ends
    // is then turned away instead of deadlocking.
    running.swap(t.running);
  }
  for (auto& th : running) th.request_stop();
  running.clear();  // joins
}

void broadcastConnState(std::stop_token stop) {
  uint64_t seen = client::ConnStateCh.Changes();
  auto send = [] {
    std::string text = fmt::format("{{\"state\": {}}}", client::ProxyConnState.load());
    auto* wm = tovarine::Manager();
    if (!wm) return;
    for (const char* id : {"secondary", "main"}) {
      if (auto w = wm->GetWindByID(id)) {
        (void)w->SendMessage("event.page.proxyStateChg", nlohmann::ordered_json(text));
      }
    }
  };
  while (client::ConnStateCh.WaitChange(seen, stop, send)) {
  }
}

void checkReleases(log::Logger& lg, std::chrono::milliseconds every, std::stop_token stop) {
  auto check = [&lg] {
    updater::CheckAndNotify(lg, data::ClientID(), updater::MainWindowSender());
  };
  check();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling ctx wakes a Recv that is waiting below, so a stop need not wait for the next tick.
  std::stop_callback on_stop(stop, [cancel = cancel] { cancel(); });
  auto next = std::chrono::steady_clock::now() + every;
  while (!stop.stop_requested()) {
    // The ticker keeps its own rhythm; a value on hasUpdate checks in between.
    auto left = next - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // Counts from the planned time, not from now: with a period of 180 minutes, a check that
      // ends 5 minutes late leaves 175 until the next.
      next += every;
      check();
      continue;
    }
    auto [wait_ctx, wait_cancel] = WithTimeout(ctx, left);
    bool announced = hasUpdate.Recv(wait_ctx).has_value();
    wait_cancel();
    if (stop.stop_requested()) return;
    if (announced) check();
  }
}

}  // namespace pos::core
