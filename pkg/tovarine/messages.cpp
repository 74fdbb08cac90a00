#include "pkg/tovarine/messages.h"

#include <fmt/format.h>

#include "bridge/link.h"
#include "pkg/tovarine/shell.h"
#include "pkg/tovarine/shell_window.h"

namespace pos::tovarine {

namespace {

std::string Describe(const MessageIn& in) {
  return bridge::MaskSecrets(fmt::format("{{Event:{} Payload:{}}}", in.Event, in.Payload));
}

// A payload naming a window: absent gives `def`, null leaves `def`, anything but a JSON string
// is a decode error.
pos::Result<std::string> PayloadID(const MessageIn& in, const std::string& def) {
  if (in.Payload.empty()) return def;
  try {
    auto j = nlohmann::json::parse(in.Payload);
    if (j.is_null()) return def;
    if (!j.is_string())
      return pos::Fail(fmt::format("cannot decode a JSON {} into a text", j.type_name()));
    return j.get<std::string>();
  } catch (const std::exception& e) {
    return pos::Fail(e.what());
  }
}

pos::Result<bool> PayloadBool(const MessageIn& in) {
  if (in.Payload.empty()) return pos::Fail("unexpected end of JSON input");
  try {
    auto j = nlohmann::json::parse(in.Payload);
    if (j.is_null()) return false;
    if (!j.is_boolean())
      return pos::Fail(fmt::format("cannot decode a JSON {} into a boolean", j.type_name()));
    return j.get<bool>();
  } catch (const std::exception& e) {
    return pos::Fail(e.what());
  }
}

}  // namespace

bridge::ListenerMessage handleMessages(std::weak_ptr<Operation> window, MessageHandler handler,
                                       pos::log::Logger* lg) {
  return [window, handler = std::move(handler),
          lg](const std::optional<bridge::EventMessage>& m) -> std::optional<bridge::EventMessage> {
    auto w = window.lock();
    if (!m || !w) return std::nullopt;
    auto in = m->IsReceived() ? DecodeMessageIn(m->MarshalJSON())
                              : pos::Result<MessageIn>(pos::Fail("event message should []byte"));
    if (!in) {
      lg->Errorf("unmarshaling message {} failed: {}", bridge::MaskSecrets(m->MarshalJSON()),
                 in.error());
      return std::nullopt;
    }
    auto r = handler(*w, *in);
    if (r.Err) lg->Errorf("handling message {} failed: {}", Describe(*in), *r.Err);
    if (!r.Answer) return std::nullopt;
    MessageOut out{r.Err ? "error" : in->Event + ".callback", std::move(r.Answer)};
    return bridge::EventMessage::OfOrdered(out.ToJson());
  };
}

HandlerResult TovarineShell::messageHandler(Operation& window, const MessageIn& in) {
  lg_->Debugf("event: {}, payload: {}", in.Event, bridge::MaskSecrets(in.Payload));
  PayloadAck ack;
  std::optional<pos::Error> err;
  auto fail = [&](int64_t code, std::string text) {
    ack.Errno = code;
    ack.Error = std::move(text);
  };
  auto keep = [&](const pos::Status& st) {
    if (!st) err = st.error();
  };
  const std::string& ev = in.Event;
  if (ev == "app.cmd.quit") {
    auto id = PayloadID(in, "1");
    if (!id) {
      fail(-400, "params error" + id.error().Text());
    } else if (auto w = winManager_->GetWindByID(*id)) {
      auto st = w->Show();
      if (in.Payload.empty()) keep(st);
    }
  } else if (ev == "window.cmd.hide" || ev == "window.cmd.show") {
    bool show = ev == "window.cmd.show";
    if (show) lg_->Debugf("show payload: {}", in.Payload);
    auto id = PayloadID(in, "1");
    if (!id) {
      fail(-400, "params error" + id.error().Text());
      err = id.error();
    } else if (auto w = winManager_->GetWindByID(*id)) {
      if (show) lg_->Debugf("showing window {}", *id);
      keep(show ? w->Show() : w->Hide());
    }
  } else if (ev == "window.cmd.close") {
    lg_->Debugf("close: {}", in.Payload);
    if (in.Payload.empty()) {
      keep(window.Close());
    } else {
      auto id = PayloadID(in, "0");
      if (!id) {
        fail(-400, "params error" + id.error().Text());
        err = id.error();
      } else {
        keep(winManager_->CloseWindows(*id));
      }
    }
  } else if (ev == "window.cmd.focus") {
    if (auto w = winManager_->GetWindByID("1")) {
      keep(w->Focus());
    } else {
      fail(-400, "windows not found");
    }
  } else if (ev == "window.cmd.restore") {
    keep(window.Restore());
  } else if (ev == "window.cmd.minimize") {
    keep(window.Minimize());
  } else if (ev == "window.cmd.maximize") {
    auto max = window.IsMaximized();
    if (!max) {
      fail(-401, "执行错误" + max.error().Text());
    } else {
      (void)(*max ? window.Unmaximize() : window.Maximize());
    }
  } else if (ev == "window.cmd.unmaximize") {
    keep(window.Unmaximize());
  } else if (ev == "window.cmd.setfullscreen") {
    auto on = PayloadBool(in);
    if (!on) {
      fail(-400, "传入参数错误" + on.error().Text());
    } else if (auto st = window.SetFullScreen(*on); !st) {
      fail(-401, "执行错误" + st.error().Text());
    }
  } else if (ev == "event.page.log_info") {
    lg_->Infof("front log\t{}", in.Payload);
  } else if (ev == "event.page.log_warn") {
    lg_->Warnf("front log\t{}", in.Payload);
  } else if (ev == "event.page.log_debug") {
    lg_->Debugf("front log\t{}", in.Payload);
  } else if (ev == "event.page.log_error") {
    lg_->Errorf("front log\t{}", in.Payload);
  } else if (ev == "window.event.child.create") {
    WindowOption child;
    child.ID = NextWindowNumber();
    child.PID = window.GetId();
    auto& o = *child.Options;
    o.backgroundColor = "#333";
    o.center = true;
    o.width = 1366;
    o.height = 768;
    o.minWidth = 400;
    o.minHeight = 400;
    o.autoHideMenuBar = true;
    o.show = false;
    o.webPreferences = bridge::WebPreferences{};
    o.webPreferences->nodeIntegration = false;
    o.webPreferences->preload = "preload.js";
    auto r = createChildWindow(child, window);
    if (!r) err = r.error();
  } else {
    fail(-400, "传入参数错误,无效命令");
  }
  if (err && ack.Errno == 0) fail(-401, "exec" + err->Text());
  return HandlerResult{ack.ToJson(), err};
}

}  // namespace pos::tovarine
