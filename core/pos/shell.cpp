/*
 * Assembles the worker's desktop shell: the normal one with the main window, tray and proxy link,
 * and a smaller one that shows only an error window. The builders fill in ShellOptions; the
 * behaviour sits in callbacks that run later, when a window is adapted, a page has loaded or the
 * shell has started. Long work is handed to Background tasks from those callbacks. Callbacks hold
 * the logger by reference, so it must outlive the shell and its tasks.
 */
#include "core/pos/shell.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/pos/background.h"
#include "core/pos/listen_file.h"
#include "core/pos/logger.h"
#include "core/pos/page/main_handler.h"
#include "core/pos/page/window_options.h"
#include "core/pos/proxy_link.h"
#include "pkg/dirs.h"
#include "pkg/settings.h"
#include "pkg/tovarine/shell_window.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core {
namespace {

// Also gives null while there is no window manager, so callers have to test the result.
std::shared_ptr<tovarine::Operation> findWindow(const char* id) {
  auto* wm = tovarine::Manager();
  return wm ? wm->GetWindByID(id) : nullptr;
}

// Shows the window when its page is ready and it is not shown yet (a kept listener).
void showOnReady(tovarine::ShellWindow& w) {
  // A weak pointer, so that the listener stored on the window does not keep the window alive.
  std::weak_ptr<tovarine::Window> weak = w.WindowPtr();
  w.Window().OnReadyToShow([weak](const tovarine::Event&) {
    if (auto bw = weak.lock(); bw && !bw->IsShown()) (void)bw->Show();
  });
}

void toggleDevTools(const char* id) {
  auto w = findWindow(id);
  if (!w) return;
  if (auto st = w->OpenOrCloseDevTool(); !st) {
    l().Errorf("fault to open or close DevTool window: {}", st.error().Text());
  }
}

// The tray icon with its one item "退出", which stops the bridge engine (and so the worker).
void trayOptions(tovarine::ShellOptions& o) {
  tovarine::TrayOptions tray;
  tray.image = (std::filesystem::path(assetsRoot()) / "icon.png").string();
  tray.tooltip = std::string(appName);
  o.TrayOptions = tray;
  tovarine::ShellMenuItemOptions quit;
  quit.label = "退出";
  quit.OnClick = [](tovarine::TovarineShell& shell, const tovarine::Event&) {
    shell.Engine().Stop();
    return true;
  };
  o.TrayMenuOptions.push_back(std::move(quit));
}

// `key` completes the shortcut: "m" gives Control, d, m. The click handler keeps the `id` pointer
// itself, not a copy of the text, so pass a string literal.
tovarine::ShellMenuItemOptions debugItem(const char* label, const char* key, const char* id) {
  tovarine::ShellMenuItemOptions item;
  item.label = label;
  item.type = tovarine::MenuItemTypeCheckbox;
  item.accelerator = tovarine::Accelerator{{"Control", "d", key}};
  item.OnClick = [id](tovarine::TovarineShell&, const tovarine::Event&) {
    toggleDevTools(id);
    return false;
  };
  return item;
}

void adaptMainWindow(tovarine::ShellWindow& w, log::Logger& lg) {
  showOnReady(w);
  tovarine::ShellWindow* main = &w;  // registered for the rest of the run
  // The server start and the file listener begin only once the page has loaded, and a reload does
  // not start them twice.
  w.Window().On("window.event.did.finish.load", [main, &lg](tovarine::Event) {
    Background([main](std::stop_token) { initServer(*main); });
    Background([&lg](std::stop_token stop) { listenFile(lg, stop); });
    return true;  // the first load only
  });
  std::weak_ptr<tovarine::Window> weak = w.WindowPtr();
  w.Window().On("window.cmd.close", [weak](tovarine::Event) {
    // Closing only hides the window, so a tray double click can show it again. The listener stays,
    // so later closes hide it too.
    if (auto bw = weak.lock()) (void)bw->Hide();
    return false;
  });
}

void adaptErrWindow(tovarine::ShellWindow& w) {
  showOnReady(w);
  tovarine::ShellWindow* err = &w;
  // Unlike the main window, this one is really stopped when closed.
  w.Window().On("window.cmd.close", [err](tovarine::Event) {
    (void)err->Stop();
    return true;
  });
}

}  // namespace

void onTrayDoubleClicked() {
  auto main = findWindow("main");
  auto secondary = findWindow("secondary");
  // Without a secondary window the main one is shown, restored and focused unconditionally. With
  // one, each step is taken only where needed, and main comes last so that it ends up with the
  // focus.
  if (!secondary) {
    if (!main) return;
    (void)main->Show();
    (void)main->Restore();
    (void)main->Focus();
    return;
  }
  if (!secondary->IsShown()) (void)secondary->Show();
  if (secondary->IsMinimized()) (void)secondary->Restore();
  if (!main) return;
  if (!main->IsShown()) (void)main->Show();
  if (main->IsMinimized()) (void)main->Restore();
  (void)main->Focus();
}

Result<std::shared_ptr<tovarine::TovarineShell>> newTovarine(
    std::shared_ptr<transport::Server> server, log::Logger& lg, std::shared_ptr<ProxyTcp> link) {
  std::string host_port = server->Info().Address;
  tovarine::ShellOptions o;
  o.Logger = &lg;
  trayOptions(o);
  // Both callbacks share ownership of the link, so it lives at least as long as the handler that
  // holds them.
  auto handler = page::NewMainMsgHandler(
      host_port, lg,
      [link](log::Logger& l, const std::string& token) { return link->initProxyTcp(l, token); },
      [link](uint32_t type, std::string_view payload) { return link->sendToProxy(type, payload); });
  tovarine::WindowOption main = page::NewMainOpt(host_port, std::move(handler));
  main.Adapter = [&lg](tovarine::ShellWindow& w) { adaptMainWindow(w, lg); };
  o.Windows.push_back(std::move(main));
  if (DebugOn()) {
    o.MenuOptions.push_back(debugItem("Debug1", "m", "main"));
    o.MenuOptions.push_back(debugItem("Debug2", "s", "secondary"));
  }
  o.AfterStarted = [&lg](tovarine::Engine&, const std::vector<std::shared_ptr<tovarine::Window>>&,
                         std::shared_ptr<tovarine::Menu>, std::shared_ptr<tovarine::Tray> tray,
                         std::shared_ptr<tovarine::Menu>) -> Status {
    // The tray may be absent; the background tasks below start regardless.
    if (tray) {
      tray->On("tray.event.double.clicked", [](tovarine::Event) {
        onTrayDoubleClicked();
        return false;
      });
    }
    Background([](std::stop_token stop) { broadcastConnState(stop); });
    Background([&lg](std::stop_token stop) { checkReleases(lg, kReleaseCheckEvery, stop); });
    return {};
  };
  return tovarine::NewTovarine(std::move(o));
}

// Takes no server and no link, and its AfterStarted starts no tasks: this shell only shows the
// error page and offers the tray's quit item.
Result<std::shared_ptr<tovarine::TovarineShell>> newErrTovarine(log::Logger& lg) {
  tovarine::ShellOptions o;
  o.Logger = &lg;
  trayOptions(o);
  tovarine::WindowOption err = page::NewErrOpt();
  err.Adapter = adaptErrWindow;
  o.Windows.push_back(std::move(err));
  o.AfterStarted = [](tovarine::Engine&, const std::vector<std::shared_ptr<tovarine::Window>>&,
                      std::shared_ptr<tovarine::Menu>, std::shared_ptr<tovarine::Tray>,
                      std::shared_ptr<tovarine::Menu>) -> Status { return {}; };
  return tovarine::NewTovarine(std::move(o));
}

}  // namespace pos::core
