// The built-in page-message handler: a table from event name to command.
#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "pkg/base/log/mask.h"
#include "pkg/tovarine/shell.h"

namespace pos::tovarine {

namespace {

// What one command works on and leaves: the answer and the error passed on.
struct Call {
  // The references are borrowed for the length of one messageHandler call, so a command must not
  // keep the Call.
  TovarineShell& shell;
  Operation& window;  // the window that received the message
  const MessageIn& in;
  PayloadAck ack;
  std::optional<pos::Error> err;

  // Fills only the answer. With err left empty the reply still goes out as the event's own
  // ".callback", carrying the code.
  void Fail(int64_t code, std::string text) {
    ack.Errno = code;
    ack.Error = std::move(text);
  }
  // A failure kept here makes the reply's event "error"; success leaves err as it was.
  void Keep(const pos::Status& st) {
    if (!st) err = st.error();
  }
  pos::log::Logger& Log() { return *shell.Logger(); }
  // Null when there is no registry or it has no such window, so callers test the result.
  std::shared_ptr<Operation> Window(const std::string& id) {
    auto* wm = Manager();
    return wm ? wm->GetWindByID(id) : nullptr;
  }
};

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

// Stricter than PayloadID: a missing payload is an error here, while an explicit null counts as
// false.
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

// Shows the named window, "1" by default. A bad payload fills only the answer, and a failed Show
// is passed on only when the message had no payload.
void Quit(Call& c) {
  auto id = PayloadID(c.in, "1");
  if (!id) return c.Fail(-400, "params error" + id.error().Text());
  if (auto w = c.Window(*id)) {
    auto st = w->Show();
    if (c.in.Payload.empty()) c.Keep(st);
  }
}

// An unknown window is not an error: nothing happens and the page gets a success answer.
void HideOrShow(Call& c, bool show) {
  if (show) c.Log().Debugf("show payload: {}", pos::log::Masked{c.in.Payload});
  auto id = PayloadID(c.in, "1");
  if (!id) {
    c.Fail(-400, "params error" + id.error().Text());
    // Setting err as well turns the reply into an "error" event; the -400 above survives because
    // messageHandler fills the code only when it is still 0.
    c.err = id.error();
    return;
  }
  if (auto w = c.Window(*id)) {
    if (show) c.Log().Debugf("showing window {}", *id);
    c.Keep(show ? w->Show() : w->Hide());
  }
}

void Close(Call& c) {
  c.Log().Debugf("close: {}", pos::log::Masked{c.in.Payload});
  // Without a payload the sender itself is closed directly; with one, the registry's CloseWindows
  // does it, which closes the children of that window too.
  if (c.in.Payload.empty()) return c.Keep(c.window.Close());
  auto id = PayloadID(c.in, "0");
  if (!id) {
    c.Fail(-400, "params error" + id.error().Text());
    c.err = id.error();
    return;
  }
  if (auto* wm = Manager()) c.Keep(wm->CloseWindows(*id));
}

void Focus(Call& c) {
  // Acts on window "1", whichever window sent the message.
  if (auto w = c.Window("1")) return c.Keep(w->Focus());
  c.Fail(-400, "windows not found");
}

// A toggle: an already maximized window is restored to its normal size. The result of the change
// is dropped, so the page sees an error only when the state cannot be read.
void Maximize(Call& c) {
  auto max = c.window.IsMaximized();
  if (!max) return c.Fail(-401, "执行错误" + max.error().Text());
  (void)(*max ? c.window.Unmaximize() : c.window.Maximize());
}

void SetFullScreen(Call& c) {
  auto on = PayloadBool(c.in);
  if (!on) return c.Fail(-400, "传入参数错误" + on.error().Text());
  // The failure goes into the answer but not into err, so the page gets -401 under the ".callback"
  // event and the listener logs nothing.
  if (auto st = c.window.SetFullScreen(*on); !st) c.Fail(-401, "执行错误" + st.error().Text());
}

// The payload is logged as raw JSON, so a text keeps its quotes: "hello" is logged with them. It
// is masked since the page decides what it holds.
void FrontLog(Call& c, pos::log::Level level) {
  switch (level) {
    case pos::log::Level::kInfo:
      return c.Log().Infof("front log\t{}", pos::log::Masked{c.in.Payload});
    case pos::log::Level::kWarn:
      return c.Log().Warnf("front log\t{}", pos::log::Masked{c.in.Payload});
    case pos::log::Level::kError:
      return c.Log().Errorf("front log\t{}", pos::log::Masked{c.in.Payload});
    default:
      return c.Log().Debugf("front log\t{}", pos::log::Masked{c.in.Payload});
  }
}

void CreateChild(Call& c) {
  WindowOption child;
  child.ID = NextWindowNumber();
  // Makes the sender the parent, which is what lets CloseWindows on the sender find this child.
  child.PID = c.window.GetId();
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
  auto r = c.shell.createChildWindow(child, c.window);
  if (!r) c.err = r.error();
}

using Command = void (*)(Call&);

// The built-in commands by event name; built once, never changed.
const std::unordered_map<std::string_view, Command>& Commands() {
  using pos::log::Level;
  // The string_view keys point at literals, which live as long as the program. The lambdas capture
  // nothing, so they convert to plain function pointers.
  static const std::unordered_map<std::string_view, Command> table = {
      {"app.cmd.quit", Quit},
      {"window.cmd.hide", [](Call& c) { HideOrShow(c, false); }},
      {"window.cmd.show", [](Call& c) { HideOrShow(c, true); }},
      {"window.cmd.close", Close},
      {"window.cmd.focus", Focus},
      {"window.cmd.restore", [](Call& c) { c.Keep(c.window.Restore()); }},
      {"window.cmd.minimize", [](Call& c) { c.Keep(c.window.Minimize()); }},
      {"window.cmd.maximize", Maximize},
      {"window.cmd.unmaximize", [](Call& c) { c.Keep(c.window.Unmaximize()); }},
      {"window.cmd.setfullscreen", SetFullScreen},
      {"event.page.log_info", [](Call& c) { FrontLog(c, Level::kInfo); }},
      {"event.page.log_warn", [](Call& c) { FrontLog(c, Level::kWarn); }},
      {"event.page.log_debug", [](Call& c) { FrontLog(c, Level::kDebug); }},
      {"event.page.log_error", [](Call& c) { FrontLog(c, Level::kError); }},
      {"window.event.child.create", CreateChild},
  };
  return table;
}

}  // namespace

HandlerResult TovarineShell::messageHandler(Operation& window, const MessageIn& in) {
  lg_->Debugf("event: {}, payload: {}", in.Event, pos::log::Masked{in.Payload});
  Call c{*this, window, in, PayloadAck{}, std::nullopt};
  const auto& table = Commands();
  if (auto it = table.find(in.Event); it != table.end()) {
    it->second(c);
  } else {
    c.Fail(-400, "传入参数错误,无效命令");
  }
  // Gives a code to an error that has none yet. A Hide failing with "context canceled" is answered
  // with -401 and "execcontext canceled"; a bad payload keeps its -400.
  if (c.err && c.ack.Errno == 0) c.Fail(-401, "exec" + c.err->Text());
  return HandlerResult{c.ack.ToJson(), c.err};
}

}  // namespace pos::tovarine
