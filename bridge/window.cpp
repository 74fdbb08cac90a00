/*
 * Represents a runtime window through a local copy of its options and a set of commands that write
 * an event and, in most cases, block until a named answer arrives. State flows both ways: setters
 * record the new values before sending them, and listeners registered by newWindow record what the
 * runtime reports. The options record can be touched by callers and listeners at once, so m_
 * guards it. The closed event cancels the window's context, which also ends its session and makes
 * later commands fail.
 */
#include "bridge/window.h"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

#include "bridge/menu.h"
#include "bridge/paths.h"
#include "bridge/tovarine.h"

namespace bridge {

namespace {

// Works byte by byte on the path: a space becomes %20, and a two-byte UTF-8 letter becomes two
// escapes. "?", "#" and "%" are escaped too, or they would end the path or be read as an escape.
std::string EscapePath(const std::string& p) {
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) ||
        std::string_view("-._~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

// Gives an address that has a scheme back nearly unchanged and turns any other into a file URL.
// Nothing is opened, so a missing file is not noticed here.
pos::Result<std::string> ResolveWindowURL(const std::string& address) {
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) {
      return pos::Fail(
          fmt::format("std parsing of url {} failed: invalid control character in URL", address));
    }
  }
  size_t colon = address.find(':');
  bool scheme = colon != std::string::npos && colon > 0 &&
                std::isalpha(static_cast<unsigned char>(address[0]));
  for (size_t k = 1; scheme && k < colon; ++k) {
    char c = address[k];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      scheme = false;
  }
  if (scheme) {
    std::string out = address;
    for (size_t k = 0; k < colon; ++k)
      out[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[k])));
    return out;
  }
  // "1a:b" is no scheme, since it starts with a digit, and has no slash before its colon, so it
  // fails. "./a:b" has its slash at 1 and its colon at 3 and goes on as a path.
  if (colon != std::string::npos) {
    size_t slash = address.find('/');
    if (slash == std::string::npos || colon < slash) {
      return pos::Fail(fmt::format(
          "std parsing of url {} failed: first path segment in URL cannot contain colon", address));
    }
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(address, ec);
  if (ec)
    return pos::Fail(fmt::format("getting absolute path of {} failed: {}", address, ec.message()));
  std::string path = abs.string();
  // Done before escaping, which would turn a backslash into %5C and lose the separator.
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  return "file://" + EscapePath(path);
}

pos::Result<std::shared_ptr<Window>> Window::newWindow(const pos::Context& parent,
                                                       pos::log::Logger* l, const Options& bo,
                                                       const Paths& p, const std::string& url,
                                                       std::shared_ptr<WindowOptions> o,
                                                       Dispatcher* d, Identifier* i,
                                                       std::shared_ptr<Writer> w) {
  if (!o) o = std::make_shared<WindowOptions>();
  std::shared_ptr<Window> win(new Window(parent, l, o, d, i, w, i->New()));
  // The session takes an id of its own and has the window's context as parent, so it ends with the
  // window.
  win->session_ = std::make_shared<bridge::Session>(win->ctx_, d, i, w, i->New());
  // Defaults fill just the fields the caller left unset. They are written into the caller's own
  // record, which the window goes on sharing.
  if (!o->icon && !p.AppIconDefaultSrc().empty()) o->icon = p.AppIconDefaultSrc();
  if (!o->title && !bo.AppName.empty()) o->title = bo.AppName;

  // The listeners hold a weak pointer, so being registered does not keep the window alive; once it
  // is gone they do nothing.
  std::weak_ptr<Window> weak = win;
  auto cancel = win->cancel_;
  win->On("window.event.closed", [cancel](Event) {
    cancel();
    return true;
  });
  // Builds a listener that sets one option to a fixed value, so that IsShown and IsMinimized can
  // answer without asking the runtime. It returns false to stay registered, as a window can be
  // hidden and shown many times.
  auto track = [weak](bool WindowOptions::*, std::optional<bool> WindowOptions::*field,
                      bool value) {
    return [weak, field, value](Event) {
      if (auto w = weak.lock()) {
        std::lock_guard lk(w->m_);
        (*w->o_).*field = value;
      }
      return false;
    };
  };
  win->On("window.event.hide", track(nullptr, &WindowOptions::show, false));
  win->On("window.event.show", track(nullptr, &WindowOptions::show, true));
  win->On("window.event.restore", track(nullptr, &WindowOptions::minimized, false));
  win->On("window.event.minimize", track(nullptr, &WindowOptions::minimized, true));

  // A bad address fails here, before anything has been written to the runtime.
  auto resolved = ResolveWindowURL(url);
  if (!resolved) return pos::Fail(resolved.error());
  win->url_ = *resolved;
  return win;
}

// Sends the whole options record and waits for the page to finish loading, so success means more
// than that the window exists.
pos::Status Window::create(const std::string& name, Window* parent, bool needParent) {
  // Command checks the context too, but the parent fields below must not change on a closed
  // window.
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  if (needParent) {
    if (!parent) return pos::Fail("parent window has not to be nil");
    o_->parentID = parent->GetID();
    o_->browserView = true;
  }
  Event e;
  e.name = name;
  e.sessionId = session_->GetID();
  e.url = url_;
  {
    // Copied under the lock, because the state listeners may write to the record from another
    // thread.
    std::lock_guard lk(m_);
    e.windowOptions = *o_;
  }
  auto r = Command(std::move(e), "window.event.did.finish.load");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Window::Create() { return create("window.cmd.create", nullptr, false); }
// Uses the same event as Create; the parent id and the browserView flag in the options make the
// difference.
pos::Status Window::CreateChild(Window* parent) {
  return create("window.cmd.create", parent, true);
}
pos::Status Window::CreateBrowserView(Window* parent) {
  if (auto st = create("window.cmd.createbrowserview", parent, true); !st) return st;
  RectangleOptions r;
  {
    // The lock has to end before SetBounds, which takes it again. The result of SetBounds is
    // dropped: once the view has been created, failing bounds do not make the call fail.
    std::lock_guard lk(m_);
    r = RectangleOptions{o_->x, o_->y, o_->height, o_->width};
  }
  (void)SetBounds(r);
  return {};
}

// Serves commands that carry no data. The second name is the event that counts as the answer, and
// it need not resemble the command: Center waits for a move, Reload for a finished load.
pos::Status Window::simple(const char* cmd, const char* done) {
  Event e;
  e.name = cmd;
  auto r = Command(std::move(e), done);
  if (!r) return pos::Fail(r.error());
  return {};
}

// The same event that ends this wait also makes the listener from newWindow set the show option.
pos::Status Window::Show() { return simple("window.cmd.show", "window.event.show"); }
pos::Status Window::Hide() { return simple("window.cmd.hide", "window.event.hide"); }
pos::Status Window::Focus() { return simple("window.cmd.focus", "window.event.focus"); }
pos::Status Window::Blur() { return simple("window.cmd.blur", "window.event.blur"); }
pos::Status Window::Center() { return simple("window.cmd.center", "window.event.move"); }
pos::Status Window::Maximize() { return simple("window.cmd.maximize", "window.event.maximize"); }
pos::Status Window::Unmaximize() {
  return simple("window.cmd.unmaximize", "window.event.unmaximize");
}
pos::Status Window::Minimize() { return simple("window.cmd.minimize", "window.event.minimize"); }
pos::Status Window::Restore() { return simple("window.cmd.restore", "window.event.restore"); }
pos::Status Window::Reload() { return simple("window.cmd.reload", "window.event.did.finish.load"); }
pos::Status Window::MoveTop() { return simple("window.cmd.movetop", "window.event.movetop"); }
// Close and Destroy both wait for the closed event, which also cancels the window's context.
pos::Status Window::Close() { return simple("window.cmd.close", "window.event.closed"); }
pos::Status Window::Destroy() { return simple("window.cmd.destroy", "window.event.closed"); }

pos::Status Window::Move(int64_t x, int64_t y) {
  // Comes first so that a closed window's record stays as it was. The values are stored before
  // sending and are not taken back if the command fails.
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  {
    std::lock_guard lk(m_);
    o_->x = x;
    o_->y = y;
  }
  Event e;
  e.name = "window.cmd.move";
  // A fresh record with two fields set, so the window's other options are not sent again with the
  // move.
  e.windowOptions = WindowOptions{};
  e.windowOptions->x = x;
  e.windowOptions->y = y;
  auto r = Command(std::move(e), "window.event.move");
  if (!r) return pos::Fail(r.error());
  return {};
}

// Coordinates count from the display's corner: for a display at (1920, 0), the point (10, 20)
// becomes (1930, 20).
pos::Status Window::MoveInDisplay(const Display& d, int64_t x, int64_t y) {
  auto b = d.Bounds();
  return Move(x + b.Position.X, y + b.Position.Y);
}

// Follows the same steps as Move: check, store, send the changed fields, wait.
pos::Status Window::Resize(int64_t width, int64_t height) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  {
    std::lock_guard lk(m_);
    o_->height = height;
    o_->width = width;
  }
  Event e;
  e.name = "window.cmd.resize";
  e.windowOptions = WindowOptions{};
  e.windowOptions->height = height;
  e.windowOptions->width = width;
  auto r = Command(std::move(e), "window.event.resize");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Window::SetBounds(const RectangleOptions& rect) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  {
    std::lock_guard lk(m_);
    // The four values are copied as they are, so one left unset in rect becomes unset in the
    // record as well.
    o_->height = rect.height;
    o_->width = rect.width;
    o_->x = rect.x;
    o_->y = rect.y;
  }
  Event e;
  e.name = "window.cmd.set.bounds";
  e.bounds = rect;
  // A resize event is taken as the answer even though the position is sent too.
  auto r = Command(std::move(e), "window.event.resize");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Window::SetFullScreen(bool on) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  {
    std::lock_guard lk(m_);
    o_->fullscreen = on;
  }
  Event e;
  e.name = "window.cmd.setfullscreen";
  e.windowOptions = WindowOptions{};
  e.windowOptions->fullscreen = on;
  auto r = Command(std::move(e), "window.event.setfullscreen");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Window::SetFrameShow(bool on) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  {
    std::lock_guard lk(m_);
    o_->frame = on;
  }
  Event e;
  e.name = "window.cmd.setframeshow";
  e.windowOptions = WindowOptions{};
  e.windowOptions->frame = on;
  auto r = Command(std::move(e), "window.event.setframeshow");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Window::SetIgnoreMouseEvents(bool ignore) {
  Event e;
  e.name = "window.cmd.set.ignore.mouse.events";
  e.ignore = ignore;
  auto r = Command(std::move(e), "window.event.set.ignore.mouse.events");
  if (!r) return pos::Fail(r.error());
  return {};
}

// A command despite its name: the result tells just whether it was carried out. The direction
// travels as a sign, so false with 30 sends {-1, 0, 30, 0}.
pos::Status Window::IsMoveRight(bool right, int64_t px) {
  Event e;
  e.name = "window.cmd.is.move.right";
  e.windowMoveRightOptions = WindowMoveOptions{right ? 1 : -1, 0, px, 0};
  auto r = Command(std::move(e), "window.event.is.move.right");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Window::SetAutoResize(const AutoResizeOptions& o) {
  Event e;
  e.name = "window.cmd.setautoresize";
  e.autoResizeOptions = o;
  auto r = Command(std::move(e), "window.event.setautoresize");
  if (!r) return pos::Fail(r.error());
  return {};
}

// Waits for the runtime's answer but does not pass on what it holds.
pos::Status Window::ExecuteJavaScript(const std::string& code) {
  Event e;
  e.name = "window.cmd.web.contents.execute.javascript";
  e.code = code;
  auto r = Command(std::move(e), "window.event.web.contents.executed.javascript");
  if (!r) return pos::Fail(r.error());
  return {};
}

// Asks the runtime instead of reading the stored options. The inner optional is empty when the
// answer carries no bounds.
pos::Result<std::optional<RectangleOptions>> Window::GetBounds() {
  Event e;
  e.name = "window.cmd.getbounds";
  auto r = Command(std::move(e), "window.event.getbounds");
  if (!r) return pos::Fail(r.error());
  return r->bounds;
}

pos::Result<bool> Window::IsMaximized() {
  Event e;
  e.name = "window.cmd.ismaximized";
  auto r = Command(std::move(e), "window.event.ismaximized");
  if (!r) return pos::Fail(r.error());
  // An answer without options, or without this field, counts as not maximized.
  return r->windowOptions && r->windowOptions->maximized.value_or(false);
}

pos::Status Window::OpenDevTools() {
  Event e;
  e.name = "window.cmd.web.contents.open.dev.tools";
  // Nothing is awaited, so success means that the event was written, not that the tools are open.
  return WriteOnly(std::move(e));
}

pos::Status Window::CloseDevTools() {
  Event e;
  e.name = "window.cmd.web.contents.close.dev.tools";
  return WriteOnly(std::move(e));
}

pos::Status Window::Log(const std::string& text) {
  Event e;
  e.name = "window.cmd.log";
  e.message = EventMessage::Of(text);
  return WriteOnly(std::move(e));
}

// With callbacks the message gets a new id, and the listener is registered before the write so
// that a quick answer is not missed. Without callbacks the id stays empty and no listener is made.
pos::Status Window::SendMessage(const EventMessage& m, std::vector<CallbackMessage> callbacks) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  Event e;
  e.name = "window.cmd.message";
  e.message = m;
  if (!callbacks.empty()) {
    e.callbackId = callbackIdentifier_.New();
    On("window.event.message.callback",
       [id = e.callbackId, callbacks = std::move(callbacks)](Event in) {
         // Several messages may be waiting at once, and each listener sees the answers to the
         // others. It stays for those and is removed after its own.
         if (in.callbackId != id) return false;
         for (auto& cb : callbacks) cb(in.message);
         return true;
       });
  }
  return WriteOnly(std::move(e));
}

bool Window::IsShown() {
  // A closed window counts as not shown, whatever the last stored value was.
  if (ctx_.Done()) return false;
  std::lock_guard lk(m_);
  return o_->show.value_or(false);
}

bool Window::IsMinimized() {
  if (ctx_.Done()) return false;
  std::lock_guard lk(m_);
  return o_->minimized.value_or(false);
}

void Window::OnEvent(const std::string& name, ListenerEvent l, bool once) {
  // The result tells the dispatcher whether to drop the listener, so once can be returned as it
  // is.
  On(name, [l = std::move(l), once](Event e) {
    l(e);
    return once;
  });
}

void Window::OnMove(ListenerBounds l) {
  On("window.event.move", [l = std::move(l)](Event e) {
    l(e.bounds);
    return false;
  });
}

void Window::OnMessage(ListenerMessage l) {
  // The first listener wins and later calls are ignored; two would both answer the same callback
  // id. The lambda copies what it needs and does not refer to the window.
  std::call_once(onMessageOnce_, [&] {
    auto w = w_;
    auto lg = l_;
    std::string id = id_;
    On("window.event.message", [l = std::move(l), w, lg, id](Event e) {
      auto answer = l(e.message);
      // An empty id means that the sender expects no reply, so the listener's answer is dropped.
      if (e.callbackId.empty()) return false;
      Event cb;
      cb.name = "window.cmd.message.callback";
      cb.targetID = id;
      cb.callbackId = e.callbackId;
      cb.message = answer;
      pos::Status st = w ? w->write(cb) : pos::Status(pos::Fail(ErrNotConnected));
      if (!st) lg->Errorf("writing callback message failed: {}", st.error());
      return false;
    });
  });
}

void Window::OnLogin(LoginFunc f) {
  auto w = w_;
  auto lg = l_;
  std::string id = id_;
  On("web.contents.event.login", [f = std::move(f), w, lg, id](Event e) {
    auto creds = f(e);
    if (!creds) {
      lg->Errorf("getting username and password failed: {}", creds.error());
      return false;
    }
    // Both empty means that no login is given, and nothing is written. A name with an empty
    // password is still sent.
    if (creds->first.empty() && creds->second.empty()) return false;
    Event cb;
    cb.name = "web.contents.event.login.callback";
    cb.targetID = id;
    // The id of the request goes back with the answer, so that the runtime can match the two.
    cb.callbackId = e.callbackId;
    cb.username = creds->first;
    cb.password = creds->second;
    pos::Status st = w ? w->write(cb) : pos::Status(pos::Fail(ErrNotConnected));
    if (!st) lg->Errorf("writing login callback message failed: {}", st.error());
    return false;
  });
}

// Rooted at the window's id and bound to its context, so the menu ends with the window.
std::shared_ptr<Menu> Window::NewMenu(std::vector<MenuItemOptions> items) {
  return newMenu(ctx_, id_, std::move(items), d_, i_, w_);
}

// Session commands run under a context derived from the window's, so they fail once the window is
// closed.
pos::Status Session::ClearCache() {
  Event e;
  e.name = "session.cmd.clear.cache";
  auto r = Command(std::move(e), "session.event.cleared.cache");
  if (!r) return pos::Fail(r.error());
  return {};
}

pos::Status Session::FlushStorage() {
  Event e;
  e.name = "session.cmd.flush.storage";
  auto r = Command(std::move(e), "session.event.flushed.storage");
  if (!r) return pos::Fail(r.error());
  return {};
}

}  // namespace bridge
