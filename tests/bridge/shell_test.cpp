// The desktop shell against the installed runtime stand-in with headless Chromium: page
// messages and their answers, developer tools, closing a window tree, menus, tray and a page
// that never loads. The program folder is the test's own folder (vendor/ and resources/ are
// linked to the installed ones), as it is for the POS program.
#include "pkg/tovarine/shell.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "pkg/base/log/memory_logger.h"
#include "pkg/dirs.h"
#include "pkg/tovarine/shell_window.h"
#include "tests/bridge/control_client.h"
#include "tests/bridge/page_server.h"
#include "tests/bridge/runtime_env.h"

namespace pos::tovarine {
namespace {

using namespace std::chrono_literals;

// Adds the two pages these tests share: one that loads at once and one whose request is held open,
// which keeps a window from finishing its load.
struct PageServer : bridge::testing::PageServer {
  PageServer()
      : bridge::testing::PageServer(
            {{"/page.html", "<!doctype html><html><body>page</body></html>"}}, {"/never.html"}) {}
};

// An empty `pid` makes a top window; otherwise it is the ID of the parent window. The size and
// position set here are the ones the developer tools check expects to get back.
WindowOption Page(const std::string& id, const std::string& pid, const std::string& url) {
  WindowOption o;
  o.ID = id;
  o.PID = pid;
  o.Homepage = url;
  o.Options->width = 1000;
  o.Options->height = 600;
  o.Options->x = 10;
  o.Options->y = 20;
  return o;
}

// The page's answer to a message it sends with a callback.
nlohmann::json Ask(bridge::testing::ControlClient& ctl, Operation& w, const std::string& message) {
  // `message` is pasted in as JavaScript source, so callers may write unquoted keys and single
  // quotes. The promise resolves with what the page's callback receives, and the eval reply
  // carries that as "value". A reply object without "value" gives null here, so the caller's
  // comparison fails instead of this line.
  auto r =
      ctl.Call({{"op", "eval"},
                {"window", w.GetTovarineID()},
                {"code", "new Promise((r) => window.tovarine.sendMessage(" + message + ", r))"}});
  return r["value"];
}

TEST(Shell, PageMessagesDevToolsAndWindowTree) {
  bridge::testing::RuntimeEnv env;
  PageServer pages;
  pos::log::MemoryLogger log;
  ShellOptions o;
  o.Logger = &log;
  o.Windows.push_back(Page("main", "", pages.URL("page.html")));
  auto shell = NewTovarine(std::move(o));
  ASSERT_TRUE(shell.has_value()) << shell.error().Text();
  auto st = (*shell)->Start();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // The manager finds windows by the ID given in Page; control calls need the runtime's own ID,
  // which GetTovarineID gives.
  auto main = Manager()->GetWindByID("main");
  ASSERT_TRUE(main);
  bridge::testing::ControlClient ctl(env.ControlPath());

  auto hidden = Ask(ctl, *main, R"({event: 'window.cmd.hide', payload: 'main'})");
  EXPECT_EQ(
      hidden,
      nlohmann::json::parse(
          R"({"event":"window.cmd.hide.callback","payload":{"Errno":0,"Error":"ok","Data":null}})"));
  EXPECT_FALSE(main->IsShown());
  // The payload must be a string here. A number is refused under the event name "error", not under
  // the command's name with ".callback".
  auto bad = Ask(ctl, *main, R"({event: 'window.cmd.hide', payload: 1})");
  EXPECT_EQ(bad["event"], "error");
  EXPECT_EQ(bad["payload"]["Errno"], -400);
  EXPECT_TRUE(bad["payload"]["Error"].get<std::string>().starts_with("params error"));
  // An unknown command still gets an answer under its own callback name, so a page waiting for one
  // is not left hanging.
  auto unknown = Ask(ctl, *main, R"({event: 'no.such.thing'})");
  EXPECT_EQ(unknown["event"], "no.such.thing.callback");
  EXPECT_EQ(unknown["payload"]["Error"], "传入参数错误,无效命令");

  // Developer tools on a 1000-wide window: 1700 wide with the tools open, then back.
  ASSERT_TRUE(main->OpenOrCloseDevTool().has_value());
  EXPECT_EQ(main->GetSize(), (std::pair<int64_t, int64_t>{1700, 600}));
  EXPECT_TRUE(main->GetDevToolsOpened());
  // Asks the runtime as well as the shell's own record. Index 0 is enough while main is the only
  // window.
  EXPECT_TRUE(ctl.Call({{"op", "state"}})["windows"][0]["devTools"].get<bool>());
  ASSERT_TRUE(main->OpenOrCloseDevTool().has_value());
  EXPECT_EQ(main->GetSize(), (std::pair<int64_t, int64_t>{1000, 600}));
  EXPECT_EQ(main->GetPosition(), (std::pair<int64_t, int64_t>{10, 20}));

  // A tree of windows closes children first.
  ASSERT_TRUE(main->OpenChildWindow(Page("c1", "main", pages.URL("page.html"))).has_value());
  auto c1 = Manager()->GetWindByID("c1");
  ASSERT_TRUE(c1);
  ASSERT_TRUE(c1->OpenChildWindow(Page("g1", "c1", pages.URL("page.html"))).has_value());
  ASSERT_TRUE(main->OpenChildWindow(Page("c2", "main", pages.URL("page.html"))).has_value());
  // main, c1, g1 and c2.
  EXPECT_EQ(ctl.Call({{"op", "state"}})["windows"].size(), 4u);
  // Guards `closed`, which the event handlers fill while this thread polls it.
  std::mutex mu;
  std::vector<std::string> closed;
  for (const char* id : {"main", "c1", "g1", "c2"}) {
    auto* sw = dynamic_cast<ShellWindow*>(Manager()->GetWindByID(id).get());
    ASSERT_TRUE(sw);
    // Each handler holds its own copy of the ID, because the loop variable is gone by the time the
    // event arrives.
    sw->Window().On("window.event.closed", [&, id = std::string(id)](bridge::Event) {
      std::lock_guard lk(mu);
      closed.push_back(id);
      return true;
    });
  }
  ASSERT_TRUE(Manager()->CloseWindows("main").has_value());
  EXPECT_EQ(ctl.Call({{"op", "state"}})["windows"].size(), 0u);
  // The runtime already reports no windows, but the closed events reach the handlers separately,
  // so they get up to 300 * 100 ms = 30 s.
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lk(mu);
      if (closed.size() == 4) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  std::lock_guard lk(mu);
  // Each window follows all of its descendants, and siblings keep the order they were opened in:
  // c1 first needs g1 closed, then c2 goes, and main is last.
  EXPECT_EQ(closed, (std::vector<std::string>{"g1", "c1", "c2", "main"}));
  EXPECT_EQ(Manager()->GetWindByID("g1"), nullptr);

  (*shell)->Stop();
  (*shell)->Wait();
  EXPECT_TRUE(env.NothingLeft(30s));
}

TEST(Shell, MenusTrayAndAPageThatNeverLoads) {
  bridge::testing::RuntimeEnv env;
  PageServer pages;
  pos::log::MemoryLogger log;
  // Declared before the shell, so they outlive the handlers that capture them by reference.
  std::promise<std::string> clicked, doubleClicked;
  ShellOptions o;
  o.Logger = &log;
  o.Windows.push_back(Page("main", "", pages.URL("page.html")));
  // The items are filled from the leaves up, because putting an item in a list copies it: a change
  // to `open` after it is in file.SubMenu would not reach the menu.
  ShellMenuItemOptions open, recent, a, help;
  open.label = "Open";
  open.OnClick = [&](TovarineShell&, const bridge::Event& e) {
    clicked.set_value(e.targetID);
    return true;
  };
  a.label = "a";
  a.accelerator = bridge::Accelerator{{"Control", "d", "m"}};
  recent.label = "Recent";
  recent.SubMenu = {a};
  ShellMenuItemOptions file;
  file.label = "File";
  file.SubMenu = {open, recent};
  help.label = "Help";
  o.MenuOptions = {file, help};
  o.TrayOptions = bridge::TrayOptions{std::string("icon.png"), std::string("pos")};
  ShellMenuItemOptions quit;
  quit.label = "退出";
  o.TrayMenuOptions = {quit};
  // This callback is handed the tray, so the double click listener is attached here, before the
  // test sends the click.
  o.AfterStarted = [&](bridge::Tovarine&,
                       const std::vector<std::shared_ptr<bridge::Window>>& windows,
                       std::shared_ptr<bridge::Menu> menu, std::shared_ptr<bridge::Tray> tray,
                       std::shared_ptr<bridge::Menu> trayMenu) -> pos::Status {
    EXPECT_EQ(windows.size(), 1u);
    // All three exist because the menu, tray and tray menu options were all set above.
    EXPECT_TRUE(menu && tray && trayMenu);
    tray->On("tray.event.double.clicked", [&](bridge::Event e) {
      doubleClicked.set_value(e.targetID);
      return false;
    });
    return {};
  };
  auto shell = NewTovarine(std::move(o));
  ASSERT_TRUE(shell.has_value());
  ASSERT_TRUE((*shell)->Start().has_value());
  bridge::testing::ControlClient ctl(env.ControlPath());
  auto state = ctl.Call({{"op", "state"}});

  // Window "1" and its session "2", then the menu depth first, then the tray and its menu.
  auto want = nlohmann::json::parse(R"({"id":"3","rootId":"app","items":[
      {"id":"4","rootId":"app","options":{"label":"File"},"submenu":{"id":"5","rootId":"app","items":[
        {"id":"6","rootId":"app","options":{"label":"Open"}},
        {"id":"7","rootId":"app","options":{"label":"Recent"},"submenu":{"id":"8","rootId":"app","items":[
          {"id":"9","rootId":"app","options":{"accelerator":"Control+d+m","label":"a"}}]}}]}},
      {"id":"10","rootId":"app","options":{"label":"Help"}}]})");
  ASSERT_EQ(state["menus"].size(), 2u);
  EXPECT_EQ(state["menus"][0], want);
  // The tray's menu is rooted in the tray, so its rootId is the tray's ID and not "app".
  EXPECT_EQ(state["menus"][1]["rootId"], "11");
  EXPECT_EQ(state["menus"][1]["items"][0]["options"]["label"], "退出");
  // The relative image name given in TrayOptions is resolved against the data folder.
  EXPECT_EQ(state["trays"][0]["options"]["image"],
            (std::filesystem::path(pos::dataDir()) / "icon.png").string());

  EXPECT_TRUE(ctl.Call({{"op", "click"}, {"item", "6"}})["ok"].get<bool>());
  auto c = clicked.get_future();
  ASSERT_EQ(c.wait_for(30s), std::future_status::ready);
  // The event's target is the clicked item, not the menu that holds it.
  EXPECT_EQ(c.get(), "6");
  EXPECT_TRUE(ctl.Call({{"op", "doubleClickTray"}})["ok"].get<bool>());
  auto d = doubleClicked.get_future();
  ASSERT_EQ(d.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(d.get(), "11");

  // A page that does not load in time: the creation reports it and lookups go on. The short
  // limit ends with this test: the next one in the same process loads its pages with the usual.
  struct ShortLoadTimeout {
    // Saves the usual limit and sets the short one in one step. The destructor puts it back even
    // when a failed ASSERT leaves the test early.
    std::chrono::milliseconds saved = std::exchange(kWindowLoadTimeout, 500ms);
    ~ShortLoadTimeout() { kWindowLoadTimeout = saved; }
  } shortLoad;
  auto slow = Page("slow", "", pages.URL("never.html"));
  auto r = (*shell)->NewWindow(slow);
  ASSERT_FALSE(r.has_value());
  // The text names the window by the ID from its options and shows the limit in force.
  EXPECT_EQ(r.error().Text(), "window slow did not finish loading within 500ms");
  // A failed creation must not disturb the windows already open.
  EXPECT_NE(Manager()->GetWindByID("main"), nullptr);

  (*shell)->Stop();
  (*shell)->Wait();
  EXPECT_TRUE(env.NothingLeft(30s));
}

}  // namespace
}  // namespace pos::tovarine
