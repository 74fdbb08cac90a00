/*
 * Builds the options of the station's windows. Each builder starts from Common, which sets the
 * size, hidden start and page settings, and then overrides what differs, so Common must be
 * assigned first or it would wipe the overrides. The secondary window also gets an adapter that
 * ties its showing and closing to window events.
 */
#include "core/pos/page/window_options.h"

#include <fmt/format.h>

#include <chrono>

#include "pkg/tovarine/shell_window.h"

namespace pos::core::page {
namespace {

// The opening size is also the minimum size unless the caller lowers it afterwards.
tovarine::WindowOptions Common(int64_t width, int64_t height, const char* background) {
  tovarine::WindowOptions o;
  o.width = width;
  o.height = height;
  o.minWidth = width;
  o.minHeight = height;
  o.backgroundColor = background;
  o.resizable = false;
  o.show = false;
  o.browserView = true;
  tovarine::WebPreferences web;
  web.nodeIntegration = false;
  web.preload = "preload.js";
  o.webPreferences = web;
  return o;
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  std::string out;
  // Unsigned, so that a byte above 7F formats as two hex digits and not as a negative number: é is
  // C3 A9 and gives %C3%A9.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

tovarine::WindowOption NewMainOpt(std::string_view host_port, tovarine::OptMessageHandler handler) {
  // The time makes the address differ from run to run, so a page cached under an earlier address
  // is not reused.
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  tovarine::WindowOption w;
  w.ID = "main";
  w.Homepage = fmt::format("http://{}/assets/{}?{}", host_port, "index.html", now);
  *w.Options = Common(1280, 760, "#ffffffff");
  w.Options->minWidth = 1200;
  w.Options->center = true;
  w.Options->frame = false;
  w.Options->transparent = false;
  w.MessageHandler = std::move(handler);
  return w;
}

tovarine::WindowOption NewSecondaryOpt(std::string_view host_port, std::string_view token,
                                       tovarine::OptMessageHandler handler) {
  tovarine::WindowOption w;
  w.ID = "secondary";
  // The token stands after the #, in the fragment, which a browser keeps to itself and does not
  // send to the server with the page request.
  w.Homepage = fmt::format("http://{}/assets/{}?token={}", host_port, "index.html#/floatwindow",
                           PercentEncode(token));
  *w.Options = Common(kSecondaryWidth, kSecondaryHeight, "#00000000");
  w.Options->center = false;
  w.Options->frame = false;
  w.Options->transparent = true;
  w.Options->skipTaskbar = true;
  w.Options->alwaysOnTop = true;
  w.MessageHandler = std::move(handler);
  w.Adapter = adaptSecondaryWindow;
  return w;
}

tovarine::WindowOption NewErrOpt() {
  tovarine::WindowOption w;
  // Shares its identifier with the main window, so a lookup of "main" finds whichever of the two
  // is open.
  w.ID = "main";
  w.Homepage = "./resources/error.html";
  *w.Options = Common(400, 200, "#ffffffff");
  w.Options->center = true;
  w.Options->frame = true;
  w.Options->transparent = false;
  return w;
}

void adaptSecondaryWindow(tovarine::ShellWindow& w) {
  // The callbacks are held by the window itself; a shared pointer in them would make the window
  // keep itself alive.
  std::weak_ptr<tovarine::Window> weak = w.WindowPtr();
  w.Window().OnReadyToShow([weak](const tovarine::Event&) {
    if (auto bw = weak.lock(); bw && !bw->IsShown()) (void)bw->Show();
  });
  w.Window().On("window.cmd.close", [weak](tovarine::Event) {
    if (auto bw = weak.lock()) (void)bw->Hide();
    return false;
  });
}

}  // namespace pos::core::page
