// A runtime window (or a browser view inside one) and its web session.
//
// Synchronous commands write one event and block until the window's done event arrives or the
// window's context ends (then they return no error and an empty answer); there is no time limit.
// After "window.event.closed" or the engine's stop every command returns "context canceled"
// without writing. Any task may call any operation.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/display.h"
#include "bridge/event.h"
#include "bridge/object.h"

namespace bridge {

struct Options;
class Paths;
class Menu;

// The web session of one window; lives on the window's context.
class Session : public Object {
 public:
  using Object::Object;
  pos::Status ClearCache();
  pos::Status FlushStorage();
};

// Gets the event; its result is ignored.
using ListenerEvent = std::function<void(const Event&)>;
// Gets a page message (none when the event had none); returns the answer, or none.
using ListenerMessage =
    std::function<std::optional<EventMessage>(const std::optional<EventMessage>&)>;
// Gets the page's answer to a program message.
using CallbackMessage = std::function<void(const std::optional<EventMessage>&)>;
// Gets the bounds of a move event, when it carried them.
using ListenerBounds = std::function<void(const std::optional<RectangleOptions>&)>;
// Answers a login request with a user name and a password.
using LoginFunc = std::function<pos::Result<std::pair<std::string, std::string>>(const Event&)>;

class Window : public Object {
 public:
  // Makes a window: takes the next id, makes its session (the id after), fills the default icon
  // and title, registers the state listeners and resolves the address. `o` is shared: the window
  // writes its defaults and tracked values into it.
  static pos::Result<std::shared_ptr<Window>> newWindow(const pos::Context& parent,
                                                        pos::log::Logger* l, const Options& bo,
                                                        const Paths& p, const std::string& url,
                                                        std::shared_ptr<WindowOptions> o,
                                                        Dispatcher* d, Identifier* i,
                                                        std::shared_ptr<Writer> w);

  // Returns when the page has finished loading ("window.event.did.finish.load").
  pos::Status Create();
  // As Create, marked as the parent's child; fails with "parent window has not to be nil".
  pos::Status CreateChild(Window* parent);
  pos::Status CreateBrowserView(Window* parent);
  pos::Status Show();
  pos::Status Hide();
  pos::Status Focus();
  pos::Status Blur();
  pos::Status Center();
  pos::Status Maximize();
  pos::Status Unmaximize();
  pos::Status Minimize();
  pos::Status Restore();
  // Reloads the page; returns when it has finished loading again.
  pos::Status Reload();
  pos::Status MoveTop();
  pos::Status Close();
  pos::Status Destroy();
  pos::Status Move(int64_t x, int64_t y);
  pos::Status MoveInDisplay(const Display& d, int64_t x, int64_t y);
  pos::Status Resize(int64_t width, int64_t height);
  pos::Status SetBounds(const RectangleOptions& r);
  pos::Status SetFullScreen(bool on);
  pos::Status SetFrameShow(bool on);
  pos::Status SetIgnoreMouseEvents(bool ignore);
  pos::Status IsMoveRight(bool right, int64_t px);
  pos::Status SetAutoResize(const AutoResizeOptions& o);
  pos::Status ExecuteJavaScript(const std::string& code);
  // The runtime's bounds of the window; none when the answer carried none.
  pos::Result<std::optional<RectangleOptions>> GetBounds();
  pos::Result<bool> IsMaximized();

  // Write-only commands: the writer's error.
  pos::Status OpenDevTools();
  pos::Status CloseDevTools();
  pos::Status Log(const std::string& text);
  // Sends a page message; with callbacks, each answer with the same callback id calls them all,
  // in order, once.
  pos::Status SendMessage(const EventMessage& m, std::vector<CallbackMessage> callbacks = {});

  // Local state; false when absent or the window's context has ended.
  bool IsShown();
  bool IsMinimized();

  void OnEvent(const std::string& name, ListenerEvent l, bool once);
  void OnNewWindow(ListenerEvent l) { OnEvent("window.event.newwindow", std::move(l), false); }
  void OnReadyToShow(ListenerEvent l) {
    OnEvent("window.event.ready.to.show", std::move(l), false);
  }
  void OnMove(ListenerBounds l);
  // Page messages: only the first call on a window takes effect. An answer goes back as
  // "window.cmd.message.callback" when the message carried a callback id.
  void OnMessage(ListenerMessage l);
  void OnLogin(LoginFunc f);

  std::shared_ptr<Menu> NewMenu(std::vector<MenuItemOptions> items);

  const std::shared_ptr<WindowOptions>& WindowOpts() const { return o_; }
  const std::shared_ptr<bridge::Session>& GetSession() const { return session_; }
  const std::string& URL() const { return url_; }

 private:
  Window(const pos::Context& parent, pos::log::Logger* l, std::shared_ptr<WindowOptions> o,
         Dispatcher* d, Identifier* i, std::shared_ptr<Writer> w, std::string id)
      : Object(parent, d, i, std::move(w), std::move(id)), l_(l), o_(std::move(o)) {}
  pos::Status create(const std::string& name, Window* parent, bool needParent);
  pos::Status simple(const char* cmd, const char* done);

  Identifier callbackIdentifier_;
  pos::log::Logger* l_;
  std::mutex m_;
  std::shared_ptr<WindowOptions> o_;  // tracked values guarded by m_
  std::once_flag onMessageOnce_;
  std::shared_ptr<bridge::Session> session_;
  std::string url_;
};

// Resolves a window address: a URL with a scheme is kept (scheme in lower case); anything else
// is a file path made absolute, with "/" separators, as a "file://" URL.
pos::Result<std::string> ResolveWindowURL(const std::string& address);

}  // namespace bridge
