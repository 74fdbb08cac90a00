/*
 * Answers the events of the main page. Handle picks the branch by event name; the branches fill
 * the ack from the station record, the updater, the window registry or the proxy link. Login is
 * the step that starts the proxy and then creates the secondary window, and forwarded page events
 * go to that window. The handler's state is shared by the copies of the function handed out, and
 * failures travel in the ack while the event still counts as handled.
 */
#include "core/pos/page/main_handler.h"

#include <fmt/format.h>

#include "core/pkg/updater/check_update.h"
#include "core/pkg/updater/local_resource.h"
#include "core/pkg/updater/main_release.h"
#include "core/pkg/updater/records.h"
#include "core/pos/common/restart.h"
#include "core/pos/data/store.h"
#include "core/pos/page/main_store.h"
#include "core/pos/page/secondary_handler.h"
#include "core/pos/page/window_options.h"
#include "core/pos/util/file_version.h"
#include "pkg/base/coding/lenient_json.h"
#include "pkg/base/task_set.h"
#include "pkg/tovarine/shell.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core::page {
namespace {

constexpr uint32_t kImsType = 0xa0002004;
constexpr uint32_t kSubVersionType = 0xa0002009;

// The tasks that place the secondary window, so that the login's answer is not held up.
TaskSet& moves() {
  // Created on first use and shared by the handlers in the process.
  static TaskSet tasks;
  return tasks;
}

// Lives as long as a copy of the function from NewMainPageHandler does. lg is a reference, so the
// logger must outlive those copies.
struct MainHandler {
  std::string host_port;
  log::Logger& lg;
  InitProxyFunc init_proxy;
  SendToProxyFunc send;
  std::shared_ptr<StationRecord> record;

  bool Handle(tovarine::Operation& op, const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
  void Show(tovarine::Operation& op, const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
  void Logged(tovarine::Operation& op, const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
  void Update(tovarine::Operation& op, const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
  void SyncSubVersion(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
  void Send(uint32_t type, const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);
};

// Without a payload the sender's own window is shown and focused. A string names another window,
// which is shown but not focused. JSON null and an unknown identifier do nothing and still answer
// with success.
void MainHandler::Show(tovarine::Operation& op, const tovarine::MessageIn& msg,
                       tovarine::PayloadAck& ack) {
  if (!HasPayload(msg)) {
    (void)op.Show();
    (void)op.Focus();
    return;
  }
  auto j = DecodePayload(msg);
  if (!j) return SetFail(ack, kExecFailed, "exec error" + j.error().Text());
  // Checked first because get<std::string> throws on another JSON type; a payload of 5 becomes an
  // error answer here.
  if (!j->is_string() && !j->is_null()) {
    return SetFail(
        ack, kExecFailed,
        fmt::format("exec error: a window identifier is a string, not {}", j->type_name()));
  }
  if (!j->is_string()) return;
  if (auto target = FindWindow(j->get<std::string>())) {
    (void)target->Show();
  }
}

void MainHandler::Logged(tovarine::Operation& op, const tovarine::MessageIn& msg,
                         tovarine::PayloadAck& ack) {
  if (!HasPayload(msg)) return SetFail(ack, kBadRequest, "params error: token empty");
  std::string token;
  auto j = DecodePayload(msg);
  // Each step runs only if the one before it succeeded, so *j is not touched after a failed parse
  // and the first error is the one reported. Update and SyncSubVersion use the same chain.
  Status st = j ? coding::RequireObject(*j) : Status(Fail(j.error()));
  if (st) st = coding::GetField(*j, "token", token);
  if (!st) return SetFail(ack, kBadRequest, "params error: " + st.error().Text());

  // An existing secondary window means that a login has already got this far. A repeated login
  // then succeeds without data, and neither starts the proxy again nor opens a second window.
  if (FindWindow("secondary")) return;
  // The proxy comes before the window, so a failure here leaves no secondary window and the next
  // login tries again. If creating the window fails instead, the next login calls init_proxy once
  // more, so it has to bear repeated calls.
  if (auto r = init_proxy(lg, token); !r) return SetFail(ack, kBadRequest, r.error().Text());
  auto* wm = tovarine::Manager();
  if (!wm || !wm->Shell()) return SetFail(ack, kBadRequest, "in error: no desktop shell");
  tovarine::WindowOption option = NewSecondaryOpt(host_port, token, NewSecondaryHandler(lg, send));
  auto created = wm->Shell()->NewWindow(option);
  if (!created) return SetFail(ack, kBadRequest, "in error: " + created.error().Text());

  // Without a primary display the window stays where it was created, and the login still succeeds.
  if (auto display = op.PrimaryDisplay()) {
    auto size = display->Size();
    auto [x, y] = SecondaryPosition(size.Width, size.Height);
    std::shared_ptr<tovarine::Operation> secondary = *created;
    // The task may run after this function has returned, so it takes copies of the position and a
    // shared pointer that keeps the window object alive until Move is done.
    moves().Go([secondary, x = x, y = y] { (void)secondary->Move(x, y); });
  }
  ack.Data = nlohmann::ordered_json{{"address", "http://" + host_port},
                                    {"version", updater::GetCurVersion(lg)}};
}

// Level 1 restarts the station; other levels start the main updater.
void MainHandler::Update(tovarine::Operation& op, const tovarine::MessageIn& msg,
                         tovarine::PayloadAck& ack) {
  int64_t level = 0;
  auto j = DecodePayload(msg);
  Status st = j ? coding::RequireObject(*j) : Status(Fail(j.error()));
  if (st) st = coding::GetField(*j, "level", level);
  if (!st) return SetFail(ack, kBadRequest, "params error: " + st.error().Text());
  if (level == 1) {
    // Set before Stop, so that code running during the shutdown already finds the flag set.
    common::RestartFlag = true;
    if (auto r = op.Stop(); !r) SetFail(ack, kExecFailed, "in error: " + r.error().Text());
    return;
  }
  if (auto r = updater::StartMainUpdater(); !r) {
    lg.Errorf("check update cmd run err: {}", r.error().Text());
    SetFail(ack, kExecFailed, "in error: " + r.error().Text());
  }
}

void MainHandler::SyncSubVersion(const tovarine::MessageIn& msg, tovarine::PayloadAck& ack) {
  std::string version_no, sub_version_no, version;
  bool is_check = false;
  auto j = DecodePayload(msg);
  Status st = j ? coding::RequireObject(*j) : Status(Fail(j.error()));
  if (st) st = coding::GetField(*j, "version_no", version_no);
  if (st) st = coding::GetField(*j, "sub_version_no", sub_version_no);
  if (st) st = coding::GetField(*j, "is_check", is_check);
  if (st) st = coding::GetField(*j, "version", version);
  if (!st) return SetFail(ack, kBadRequest, "in error: " + st.error().Text());
  // The page's version_no is decoded, but the message carries the version from GetFileVersion in
  // its place. The other three fields pass through as decoded.
  nlohmann::ordered_json out{{"version_no", util::GetFileVersion()},
                             {"sub_version_no", sub_version_no},
                             {"is_check", is_check},
                             {"version", version}};
  if (auto r = send(kSubVersionType, out.dump()); !r) {
    SetFail(ack, kBadRequest, "in error: " + r.error().Text());
  }
}

// The payload goes out as the page sent it, without a check that it is JSON; a missing payload
// becomes zero bytes.
void MainHandler::Send(uint32_t type, const tovarine::MessageIn& msg, tovarine::PayloadAck& ack) {
  if (auto r = send(type, msg.Payload); !r)
    SetFail(ack, kBadRequest, "in error: " + r.error().Text());
}

// True means that the event was known, even if its branch failed. False makes AsOptHandler leave
// the answer unset.
bool MainHandler::Handle(tovarine::Operation& op, const tovarine::MessageIn& msg,
                         tovarine::PayloadAck& ack) {
  const std::string& ev = msg.Event;
  if (ev == "event.page.init") {
    record->InitPos(msg, ack);
  } else if (ev == "window.cmd.show") {
    Show(op, msg, ack);
  } else if (ev == "event.page.Logged") {
    Logged(op, msg, ack);
  } else if (ev == "event.page.update") {
    Update(op, msg, ack);
  } else if (ev == "event.page.sendIms") {
    Send(kImsType, msg, ack);
  } else if (ev == "event.page.checkUpdate") {
    // A check that gives no response leaves the ack as it was, so the page sees neither data nor
    // an error.
    if (auto resp = updater::CheckUpdate(lg, data::ClientID())) {
      // The encoder gives text; parsing it makes Data a JSON value instead of a string.
      ack.Data = nlohmann::ordered_json::parse(updater::EncodeUpdateResp(*resp));
    }
  } else if (ev == "event.page.getBindInfo") {
    record->GetBindInfo(ack);
  } else if (ev == "event.page.listPrinter") {
    handleListPrinter(ack);
  } else if (ev == "event.page.bindPrinter") {
    // Print jobs name their printer themselves; nothing is chosen here.
  } else if (ev == "event.page.forwardEvent") {
    // Before login there is no secondary window, and the event is dropped with a success answer. A
    // payload that is not JSON does not stop the event; PassOn then sends it without one.
    if (auto secondary = FindWindow("secondary")) {
      if (auto r = secondary->SendMessage("event.page.receiveEvent", PassOn(msg.Payload)); !r) {
        SetFail(ack, kExecFailed, r.error().Text());
      }
    }
  } else if (ev == "event.page.sendBroadcast") {
    Send(kBroadcastType, msg, ack);
  } else if (ev == "event.page.changeProxyCfg") {
    record->ChangeProxyCfg(msg, ack);
  } else if (ev == "event.page.syncSubVersion") {
    SyncSubVersion(msg, ack);
  } else if (ev == "event.page.getActiveEnable") {
    record->GetActiveEnable(ack);
  } else if (ev == "event.page.setActiveEnable") {
    record->SetActiveEnable(msg, ack);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Leaves 400 pixels to the right edge and centres a height of 600: a display of 1920 by 1080 gives
// x 1520 and y 240. Smaller displays give negative values, such as y -50 for a height of 500.
std::pair<int64_t, int64_t> SecondaryPosition(int64_t width, int64_t height) {
  return {width - 400, (height - 600) / 2};
}

HandlerFunc NewMainPageHandler(std::string host_port, log::Logger& lg, InitProxyFunc init_proxy,
                               SendToProxyFunc send) {
  // The shared pointer makes copies of the returned function work on one MainHandler and one
  // StationRecord. Another call of this function creates a separate pair.
  auto h = std::make_shared<MainHandler>(MainHandler{std::move(host_port), lg,
                                                     std::move(init_proxy), std::move(send),
                                                     std::make_shared<StationRecord>()});
  return [h](tovarine::Operation& op, const tovarine::MessageIn& msg, tovarine::PayloadAck& ack) {
    return h->Handle(op, msg, ack);
  };
}

tovarine::OptMessageHandler NewMainMsgHandler(std::string host_port, log::Logger& lg,
                                              InitProxyFunc init_proxy, SendToProxyFunc send) {
  return AsOptHandler(
      NewMainPageHandler(std::move(host_port), lg, std::move(init_proxy), std::move(send)));
}

}  // namespace pos::core::page
