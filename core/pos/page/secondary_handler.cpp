/*
 * Carries out the secondary window's page events: showing windows, resizing itself, mouse
 * pass-through, the printer list, and passing messages to the main window and the proxy.
 * HandleSecondary picks the action by event name and returns false for names it does not know. A
 * failure reaches the page only through the ack, so actions that merely log one still answer with
 * success. NewSecondaryHandler wraps this with a log line before and after.
 */
#include "core/pos/page/secondary_handler.h"

#include <fmt/format.h>

#include "core/pos/page/window_options.h"
#include "pkg/base/coding/lenient_json.h"

namespace pos::core::page {
namespace {

// Without a payload it shows and focuses the window that sent the event; with one it shows the
// named window and gives it no focus.
void showWindow(log::Logger& lg, tovarine::Operation& op, const tovarine::MessageIn& msg,
                tovarine::PayloadAck& ack) {
  if (!HasPayload(msg)) {
    (void)op.Show();
    (void)op.Focus();
    return;
  }
  std::string id;
  auto j = DecodePayload(msg);
  if (!j) return SetFail(ack, kBadRequest, "param error" + j.error().Text());
  // A JSON null is let through and leaves id empty; numbers, objects and other types are refused.
  if (!j->is_string() && !j->is_null()) {
    return SetFail(
        ack, kBadRequest,
        fmt::format("param error: a window identifier is a string, not {}", j->type_name()));
  }
  if (j->is_string()) id = j->get<std::string>();
  auto target = FindWindow(id);
  if (!target) return;
  // Read before Show and restored after it, so a maximized window stays maximized whatever Show
  // does to its size. A failed query counts as not maximized.
  auto maximized = target->IsMaximized();
  bool was_max = maximized && *maximized;
  lg.Debugf("curOp:{}, maximized:{}", target->GetId(), was_max);
  (void)target->Show();
  if (was_max) (void)target->Maximize();
}

void setHeight(log::Logger& lg, tovarine::Operation& op, const tovarine::MessageIn& msg,
               tovarine::PayloadAck& ack) {
  int64_t height = 0;
  auto j = DecodePayload(msg);
  // Each step runs only if the one before succeeded, so st ends up holding the first error.
  Status st = j ? coding::RequireObject(*j) : Status(Fail(j.error()));
  if (st) st = coding::GetField(*j, "height", height);
  if (!st) {
    lg.Warnf("secondary setHeight: unusable payload {}: {}", msg.Payload, st.error().Text());
    return;
  }
  auto [x, y] = op.GetPosition();
  // SetBounds needs all four values, so the current position and the fixed width are passed again
  // to change the height alone.
  if (auto r = op.SetBounds(x, y, kSecondaryWidth, height); !r) {
    SetFail(ack, kExecFailed, r.error().Text());
  }
}

void forwardEvent(tovarine::PayloadAck& ack, const tovarine::MessageIn& msg) {
  auto main = FindWindow("main");
  // With no main window open the event is dropped and still answered with success.
  if (!main) return;
  if (auto r = main->SendMessage("event.page.receiveEvent", PassOn(msg.Payload)); !r) {
    SetFail(ack, kExecFailed, r.error().Text());
  }
}

void setIgnoreMouseEvents(log::Logger& lg, tovarine::Operation& op,
                          const tovarine::MessageIn& msg) {
  bool ignore = false;
  auto j = DecodePayload(msg);
  Status st = j ? coding::RequireObject(*j) : Status(Fail(j.error()));
  // The page sends "ignore" in lower case; GetField finds it regardless of case.
  if (st) st = coding::GetField(*j, "Ignore", ignore);
  if (!st) {
    lg.Debug("鼠标穿透解析JSON失败");
    lg.Warnf("secondary setIgnoreMouseEvents: unusable payload {}: {}", msg.Payload,
             st.error().Text());
    return;
  }
  // This function has no ack, so the page never learns of a failure here.
  if (auto r = op.SetIgnoreMouseEvents(ignore); !r) {
    lg.Debugf("secondary setIgnoreMouseEvents fail {}", r.error().Text());
  }
}

}  // namespace

bool HandleSecondary(log::Logger& lg, const SendToProxyFunc& send, tovarine::Operation& op,
                     const tovarine::MessageIn& msg, tovarine::PayloadAck& ack) {
  const std::string& ev = msg.Event;
  if (ev == "window.cmd.show") {
    showWindow(lg, op, msg, ack);
  } else if (ev == "event.page.setHeight") {
    setHeight(lg, op, msg, ack);
  } else if (ev == "event.page.listPrinter") {
    handleListPrinter(ack);
  } else if (ev == "event.page.forwardEvent") {
    forwardEvent(ack, msg);
  } else if (ev == "event.page.sendBroadcast") {
    // The payload goes out undecoded, so even text that is not JSON is sent. Unlike a failed
    // window call, a failed send is answered with kBadRequest.
    if (auto r = send(kBroadcastType, msg.Payload); !r) {
      SetFail(ack, kBadRequest, "in error: " + r.error().Text());
    }
  } else if (ev == "event.page.setIgnoreMouseEvents") {
    setIgnoreMouseEvents(lg, op, msg);
  } else {
    return false;
  }
  return true;
}

tovarine::OptMessageHandler NewSecondaryHandler(log::Logger& lg, SendToProxyFunc send) {
  // The closure owns its copy of send but holds lg only by reference.
  return AsOptHandler([&lg, send = std::move(send)](tovarine::Operation& op,
                                                    const tovarine::MessageIn& msg,
                                                    tovarine::PayloadAck& ack) {
    lg.Debugf("secondary handle start, event: {}, payload:{}", msg.Event, msg.Payload);
    bool handled = HandleSecondary(lg, send, op, msg, ack);
    lg.Debugf("secondary handle end, event: {}, payload:{}, handled: {}", msg.Event, msg.Payload,
              handled);
    return handled;
  });
}

}  // namespace pos::core::page
