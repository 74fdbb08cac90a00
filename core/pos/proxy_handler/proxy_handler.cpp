#include "core/pos/proxy_handler/proxy_handler.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <mutex>

#include "core/pos/proxy_handler/print_push.h"
#include "core/pos/proxy_handler/push_queue.h"
#include "pkg/base/coding/lenient_json.h"
#include "pkg/base/log/mask.h"
#include "pkg/tovarine/operation.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core::proxy_handler {
namespace {

std::mutex hook_mu;
std::function<void(log::Logger&)> check_version_update;  // guarded by hook_mu

enum class Then { kNothing, kShow, kMoveTop };

struct PageRoute {
  uint32_t type;
  const char* window;
  const char* event;
  Then then;
};

// Pushes that become a page event of one window, with what happens to the window afterwards.
constexpr PageRoute kPageRoutes[] = {
    {0xa0000001, "main", "event.page.addMemBal", Then::kMoveTop},
    {0xa0000002, "main", "event.page.addMemDep", Then::kShow},
    {0xa0000003, "main", "event.page.subMemBal", Then::kShow},
    {0xa0000004, "main", "event.page.subMemDep", Then::kShow},
    {0xa0000005, "main", "event.page.addMemMoney", Then::kShow},
    {0xa0000006, "secondary", "event.page.userUp", Then::kShow},
    {0xa0000007, "secondary", "event.page.userDown", Then::kShow},
    {0xa0000008, "main", "event.page.perfectInfo", Then::kShow},
    {0xa0000009, "main", "event.page.tmpAct", Then::kShow},
    {0xa0000010, "main", "event.page.accountAct", Then::kShow},
};

std::shared_ptr<tovarine::Operation> FindWindow(const std::string& id) {
  auto* wm = tovarine::Manager();
  return wm ? wm->GetWindByID(id) : nullptr;
}

std::vector<std::shared_ptr<tovarine::Operation>> AllWindows() {
  auto* wm = tovarine::Manager();
  return wm ? wm->GetAllWinds() : std::vector<std::shared_ptr<tovarine::Operation>>{};
}

Status SendToWindow(const PageRoute& r, const std::string& body) {
  auto w = FindWindow(r.window);
  if (!w) return {};
  if (auto st = w->SendMessage(r.event, nlohmann::ordered_json(body)); !st) return st;
  if (r.then == Then::kMoveTop) return w->MoveTop();
  if (r.then == Then::kShow && !w->IsShown()) return w->Show();
  return {};
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The broadcast's "payload" (keys in any letter case, an exact match first), keeping the order of
// its own keys; none when absent or null.
std::optional<nlohmann::ordered_json> PayloadOf(const nlohmann::ordered_json& obj) {
  if (!obj.is_object()) return std::nullopt;
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == "payload") {
      found = &it.value();
      break;
    }
    if (!found && EqualFold(it.key(), "payload")) found = &it.value();
  }
  if (!found || found->is_null()) return std::nullopt;
  return *found;
}

Status Broadcast(const std::string& body) {
  auto j = coding::ParseJson(body);
  if (!j) return Fail(j.error());
  if (auto st = coding::RequireObject(*j); !st) return st;
  std::string target;
  if (auto st = coding::GetField(*j, "windows_name", target); !st) return st;
  // The payload goes on as the page sent it: its keys keep their order.
  std::optional<nlohmann::ordered_json> value =
      PayloadOf(nlohmann::ordered_json::parse(body, nullptr, false));
  if (target != "all") {
    auto w = FindWindow(target);
    return w ? w->SendMessage("event.page.recvBroadcast", value) : Status{};
  }
  Status last;
  for (auto& w : AllWindows()) {
    if (auto st = w->SendMessage("event.page.recvBroadcast", value); !st) last = st;
  }
  return last;
}

Status Handle(log::Logger& lg, const xnet::Message& msg) {
  if (msg.ReqCrcId == kBroadcastPush) return Broadcast(msg.ReqData);
  if (msg.ReqCrcId == kPrintPush) {
    HandlePrintPush(lg, msg.ReqData);
    return {};
  }
  if (msg.ReqCrcId == kVersionPush) {
    std::function<void(log::Logger&)> fn;
    {
      std::lock_guard lk(hook_mu);
      fn = check_version_update;
    }
    if (fn) fn(lg);
    return {};
  }
  for (const PageRoute& r : kPageRoutes) {
    if (r.type == msg.ReqCrcId) return SendToWindow(r, msg.ReqData);
  }
  return {};
}

bool IsPageEvent(uint32_t type) {
  if (type == kBroadcastPush) return true;
  for (const PageRoute& r : kPageRoutes) {
    if (r.type == type) return true;
  }
  return false;
}

void HandleQueued(log::Logger& lg, const xnet::Message& msg) { (void)HandlePush(lg, msg); }

PushQueue Queue(PushQueueTexts texts, size_t capacity) {
  return PushQueue(HandleQueued, std::move(texts), {.capacity = capacity});
}

// The queue of pushes of one `kind`, logged as "<kind> queue full ...".
PushQueue Queue(std::string_view kind, size_t capacity) {
  return Queue({fmt::format("{} queue full ({} pushes wait)", kind, capacity),
                fmt::format("{} queue stopped", kind)},
               capacity);
}

// One queue for each kind of push: a kind is handled in the order the pushes came, and a slow
// kind (a spooler, a release check) or a flood of one kind holds up no other kind.
struct PushQueues {
  PushQueue page = Queue("page event", kPagePushQueue);
  PushQueue print =
      Queue({fmt::format("fault to print, err: print queue full ({} jobs wait)", kPrintPushQueue),
             "fault to print, err: printer stopped"},
            kPrintPushQueue);
  PushQueue version = Queue("release check", kVersionPushQueue);
  PushQueue other = Queue("push", kOtherPushQueue);

  PushQueue& Of(uint32_t type) {
    if (type == kPrintPush) return print;
    if (type == kVersionPush) return version;
    if (IsPageEvent(type)) return page;
    return other;
  }
};

}  // namespace

void SetCheckVersionUpdateFn(std::function<void(log::Logger&)> fn) {
  std::lock_guard lk(hook_mu);
  check_version_update = std::move(fn);
}

bool ReceiveQuickPush(log::Logger& lg, const xnet::MessagePtr& msg) {
  // Made at the first push, so that they end (at exit) before the printer that they use.
  static PushQueues queues;
  (void)queues.Of(msg->ReqCrcId).Put(lg, msg);
  return true;
}

Status HandlePush(log::Logger& lg, const xnet::Message& msg) {
  auto started = std::chrono::steady_clock::now();
  Status result;
  std::string failure;
  try {
    result = Handle(lg, msg);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // "free": the seconds the push's task was busy before it became free again.
  std::chrono::duration<double> busy = std::chrono::steady_clock::now() - started;
  lg.Debugf("handler: msg_id: {}, req_id: {:x}, req_data: {}, free: {:.3f}", msg.MsgID,
            msg.ReqCrcId, log::Masked{msg.ReqData}, busy.count());
  if (!failure.empty()) {
    lg.Errorf("handler panic, {}", failure);
    return Fail(failure);
  }
  return result;
}

Status AccountChange(std::string_view payload) {
  Status last;
  for (auto& w : AllWindows()) {
    if (auto st = w->SendMessage("event.page.accountChanged",
                                 nlohmann::ordered_json(std::string(payload)));
        !st) {
      last = st;
    }
  }
  return last;
}

}  // namespace pos::core::proxy_handler
