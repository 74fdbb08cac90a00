/*
 * Tests the window options, the secondary and main page handlers, the printer list and the
 * secondary window's position. Events go through Answer, which calls a handler directly and
 * returns its ack as JSON, while FakeWindow records the calls and messages a window gets. The main
 * handler's tests use a real store in a temporary folder and a replaceable login and send
 * function, so no proxy connection is needed. Windows and the store's repo are process-wide, so
 * each test that sets them must also remove them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/pos/data/store.h"
#include "core/pos/page/fake_window.h"
#include "core/pos/page/main_handler.h"
#include "core/pos/page/secondary_handler.h"
#include "core/pos/page/window_options.h"
#include "core/pos/printer/printer.h"
#include "core/pos/util/file_version.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/printer/fake_spooler.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core::page {
namespace {

using testing::FakeWindow;

// One logger for the whole run, static so that it outlives every handler keeping a reference to
// it. Its lines pile up across tests, so Contains may also find a line logged by an earlier one.
log::MemoryLogger& Log() {
  static log::MemoryLogger lg;
  return lg;
}

// Registers fake windows for one test and removes them afterwards.
struct Windows {
  std::vector<std::string> ids;
  std::shared_ptr<FakeWindow> Add(const std::string& id) {
    auto w = std::make_shared<FakeWindow>(id);
    tovarine::newManager(&Log(), nullptr)->AddWindByID(w);
    ids.push_back(id);
    return w;
  }
  ~Windows() {
    // Handlers look windows up by identifier, so one left behind would change later tests: with
    // "secondary" still open, "event.page.init" would be answered without saving anything.
    for (const auto& id : ids) (void)tovarine::Manager()->CloseWindows(id);
  }
};

// Sends one event with a fresh ack, so no failure carries over from the call before. A caller that
// cares whether the handler took the event must pass `handled`; otherwise that result is dropped.
nlohmann::ordered_json Answer(const HandlerFunc& h, tovarine::Operation& op,
                              const std::string& event, const std::string& payload,
                              bool* handled = nullptr) {
  tovarine::PayloadAck ack;
  bool was = h(op, {event, payload}, ack);
  if (handled) *handled = was;
  return ack.ToJson();
}

TEST(WindowOptions, TheThreeWindows) {
  auto main = NewMainOpt("127.0.0.1:8080", nullptr);
  EXPECT_EQ(main.ID, "main");
  EXPECT_TRUE(main.Homepage.starts_with("http://127.0.0.1:8080/assets/index.html?"))
      << main.Homepage;
  EXPECT_EQ(*main.Options->width, 1280);
  // The main window may shrink to 1200 although it opens at 1280; the minimum height stays equal
  // to the opening height.
  EXPECT_EQ(*main.Options->minWidth, 1200);
  EXPECT_EQ(*main.Options->minHeight, 760);
  EXPECT_EQ(*main.Options->backgroundColor, "#ffffffff");
  EXPECT_FALSE(*main.Options->frame);
  // The main window leaves this option unset, which differs from setting it to false.
  EXPECT_FALSE(main.Options->skipTaskbar.has_value());
  EXPECT_EQ(*main.Options->webPreferences->preload, "preload.js");
  EXPECT_FALSE(*main.Options->webPreferences->nodeIntegration);

  auto sec = NewSecondaryOpt("127.0.0.1:8080", "a b&c=d/é", nullptr);
  EXPECT_EQ(sec.ID, "secondary");
  // The space becomes %20, & %26, = %3D and / %2F, while é is two bytes in UTF-8 and so becomes
  // %C3%A9. Unencoded, & and = could be read as a second parameter.
  EXPECT_EQ(sec.Homepage,
            "http://127.0.0.1:8080/assets/index.html#/floatwindow?token=a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(*sec.Options->width, 360);
  EXPECT_EQ(*sec.Options->height, 90);
  EXPECT_TRUE(*sec.Options->transparent && *sec.Options->skipTaskbar && *sec.Options->alwaysOnTop);
  EXPECT_FALSE(*sec.Options->center);
  EXPECT_TRUE(sec.Adapter);

  auto err = NewErrOpt();
  EXPECT_EQ(err.ID, "main");
  EXPECT_EQ(err.Homepage, "./resources/error.html");
  EXPECT_EQ(*err.Options->width, 400);
  EXPECT_TRUE(*err.Options->frame && *err.Options->browserView && !*err.Options->show);
  EXPECT_FALSE(err.MessageHandler);
}

// Runs each event except the printer list against fake windows, with a send function that records
// what goes to the proxy. It also fixes which failures reach the page and which are only logged.
TEST(SecondaryHandler, Events) {
  Windows wins;
  auto main = wins.Add("main");
  auto self = wins.Add("secondary");
  std::vector<std::pair<uint32_t, std::string>> sent;
  // Captured by reference, so assigning a failure to it later makes the same send function fail
  // from then on.
  Status send_result;
  SendToProxyFunc send = [&](uint32_t id, std::string_view p) {
    sent.emplace_back(id, std::string(p));
    return send_result;
  };
  HandlerFunc h = [&](tovarine::Operation& op, const tovarine::MessageIn& m,
                      tovarine::PayloadAck& a) { return HandleSecondary(Log(), send, op, m, a); };
  auto ok = nlohmann::ordered_json{{"Errno", 0}, {"Error", "ok"}, {"Data", nullptr}};

  EXPECT_EQ(Answer(h, *self, "window.cmd.show", ""), ok);
  EXPECT_TRUE(self->Called("Show") && self->Called("Focus"));
  // A maximized target must get Maximize again after Show, or it could come back at its normal
  // size.
  main->maximized = true;
  EXPECT_EQ(Answer(h, *self, "window.cmd.show", R"("main")"), ok);
  EXPECT_TRUE(main->Called("Show") && main->Called("Maximize"));
  // An identifier that no window has is not an error: nothing is shown and the page gets the
  // success answer.
  EXPECT_EQ(Answer(h, *self, "window.cmd.show", R"("nobody")"), ok);
  // Valid JSON but not a string, so it is refused by its type and not by the parser.
  auto bad = Answer(h, *self, "window.cmd.show", "{}");
  EXPECT_EQ(bad["Errno"], -400);
  EXPECT_TRUE(bad["Error"].get<std::string>().starts_with("param error")) << bad.dump();

  EXPECT_EQ(Answer(h, *self, "event.page.setHeight", R"({"height": 240})"), ok);
  // Position 10, 20 is the fake window's own and 360 the fixed width; only 240 comes from the
  // payload.
  EXPECT_TRUE(self->Called("SetBounds 10 20 360 240"));
  // An unusable height still gets the success answer; the log is the only trace of it.
  EXPECT_EQ(Answer(h, *self, "event.page.setHeight", R"({"height": "tall"})"), ok);
  EXPECT_TRUE(Log().Contains("secondary setHeight: unusable payload"));

  EXPECT_EQ(Answer(h, *self, "event.page.setIgnoreMouseEvents", R"({"ignore": true})"), ok);
  EXPECT_TRUE(self->Called("SetIgnoreMouseEvents true"));
  EXPECT_EQ(Answer(h, *self, "event.page.setIgnoreMouseEvents", "nope"), ok);
  EXPECT_TRUE(Log().Contains("鼠标穿透解析JSON失败"));

  EXPECT_EQ(Answer(h, *self, "event.page.forwardEvent", R"({"k":"v"})"), ok);
  // The message must reach the main window exactly once, not the secondary window that sent it.
  ASSERT_EQ(main->Messages().size(), 1u);
  EXPECT_EQ(main->Messages()[0].event, "event.page.receiveEvent");
  EXPECT_EQ(main->Messages()[0].payload->dump(), R"({"k":"v"})");

  EXPECT_EQ(Answer(h, *self, "event.page.sendBroadcast", R"({"b": 1})"), ok);
  // The text arrives with its space after the colon, which shows that the payload is passed on as
  // it came and not written anew from parsed JSON.
  EXPECT_EQ(sent.back(), (std::pair<uint32_t, std::string>{0x60002001, R"({"b": 1})"}));
  send_result = Fail("link down");
  auto failed = Answer(h, *self, "event.page.sendBroadcast", "{}");
  EXPECT_EQ(failed["Errno"], -400);
  EXPECT_EQ(failed["Error"], "in error: link down");

  // Starts as true so that the false below can only come from the handler, which leaves this event
  // to the built-in commands.
  bool handled = true;
  Answer(h, *self, "window.cmd.hide", "", &handled);
  EXPECT_FALSE(handled);
}

TEST(PrinterList, ListAndSelect) {
  auto spooler = std::make_shared<pos::printer::FakeSpooler>(std::vector<std::string>{});
  printer::Init(spooler);
  tovarine::PayloadAck ack;
  handleListPrinter(ack);
  // No printers must give an empty array, not null, and an empty selection.
  EXPECT_EQ(ack.ToJson().dump(), R"({"Errno":0,"Error":"ok","Data":{"list":[],"select":""}})");
  spooler->FailAt("List");
  tovarine::PayloadAck failed;
  handleListPrinter(failed);
  EXPECT_EQ(failed.Errno, -401);
}

TEST(SecondaryPosition, FromThePrimaryDisplay) {
  // The vertical results fit (height - 600) / 2: 1080 gives 240 and 500 gives -50, so a low
  // display puts the window above its top edge. For 599 the division -1 / 2 goes toward zero and
  // gives 0, where rounding down would give -1.
  EXPECT_EQ(SecondaryPosition(1920, 1080), (std::pair<int64_t, int64_t>{1520, 240}));
  EXPECT_EQ(SecondaryPosition(1920, 500), (std::pair<int64_t, int64_t>{1520, -50}));
  EXPECT_EQ(SecondaryPosition(1366, 599), (std::pair<int64_t, int64_t>{966, 0}));
}

// Gives each test an empty store, an open main window and a main handler whose login result and
// sent messages are members. The handler's functions read these members when called, so a test can
// change login_ after SetUp.
class MainHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time out of each other's folder;
    // within one process TearDown empties it between tests.
    dir_ = std::filesystem::temp_directory_path() / ("page-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto repo = data::NewInitConfigRepo(dir_ / "data.db");
    ASSERT_TRUE(repo) << repo.error().Text();
    data::SetRepo(*repo);
    handler_ = NewMainPageHandler(
        "127.0.0.1:9", Log(), [this](log::Logger&, const std::string&) { return login_; },
        [this](uint32_t id, std::string_view p) {
          sent_.emplace_back(id, std::string(p));
          return Status{};
        });
  }
  void TearDown() override {
    // The repo is taken out of use before its folder is deleted.
    data::SetRepo(nullptr);
    std::filesystem::remove_all(dir_);
  }
  nlohmann::ordered_json Ask(const std::string& event, const std::string& payload) {
    return Answer(handler_, *main_, event, payload);
  }
  // Reads the store directly, so a test checks what was saved and not what the handler answered.
  std::optional<data::InitConfig> Record() { return *data::GetInitConfig(Context::Background()); }

  std::filesystem::path dir_;
  Windows wins_;
  // Must stay declared after wins_, because members are initialized in that order and this one
  // calls wins_.Add.
  std::shared_ptr<FakeWindow> main_ = wins_.Add("main");
  HandlerFunc handler_;
  // Login fails by default, so "event.page.Logged" ends with this error and goes no further unless
  // a test sets another result.
  Status login_ = Fail("code: 500, msg: 连接代理失败");
  std::vector<std::pair<uint32_t, std::string>> sent_;
};

TEST_F(MainHandlerTest, BindingAndSettingsKeepEachOthersFields) {
  EXPECT_EQ(Ask("event.page.getBindInfo", "")["Error"], "params error: 未初始化");
  auto none = Ask("event.page.getActiveEnable", "");
  EXPECT_EQ(none["Data"].dump(), R"({"cancel_active":false,"console_ip":"","cashierId":""})");

  // Settings may be saved before the station is bound. This creates the record, with Bound still
  // 0, and the binding below must keep these values.
  EXPECT_EQ(
      Ask("event.page.setActiveEnable", R"({"console_ip":"10.0.0.2","cashierId":"c7"})")["Errno"],
      0);
  auto rec = Record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Id, 1);
  EXPECT_EQ(rec->Bound, 0);
  EXPECT_EQ(rec->ConsoleIp, "10.0.0.2");

  // The key "POS_SN" fills pos_sn all the same: field names are matched without regard to case.
  EXPECT_EQ(Ask("event.page.init", R"({"pos_id":7,"POS_SN":"SN7","proxy_address":"h:1"})")["Errno"],
            0);
  rec = Record();
  EXPECT_EQ(rec->Bound, 1);
  EXPECT_EQ(rec->PosId, 7);
  EXPECT_EQ(rec->PosSn, "SN7");
  EXPECT_EQ(rec->CashierId, "c7");
  EXPECT_EQ(Ask("event.page.getBindInfo", "")["Data"].dump(), R"({"pos_id":7,"pos_sn":"SN7"})");

  // A missing payload and an empty address give different texts, the first without the "params
  // error" prefix.
  EXPECT_EQ(Ask("event.page.changeProxyCfg", "")["Error"], "地址不能为空");
  EXPECT_EQ(Ask("event.page.changeProxyCfg", R"({"proxy_addr":""})")["Error"],
            "params error: 地址不能为空");
  EXPECT_EQ(Ask("event.page.changeProxyCfg", R"({"proxy_addr":"h:2"})")["Errno"], 0);
  EXPECT_EQ(Record()->ProxyAddress, "h:2");

  // Changes from many tasks at once never lose each other's fields.
  std::vector<std::jthread> tasks;
  // Odd tasks change the address and even ones the settings, four of each. If a change did not
  // hold the lock from read to save, it could write back a stale copy and undo the other kind.
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&, i] {
      if (i % 2) {
        Ask("event.page.changeProxyCfg", R"({"proxy_addr":"h:3"})");
      } else {
        Ask("event.page.setActiveEnable", R"({"console_ip":"10.0.0.3","cashierId":"c8"})");
      }
    });
  }
  // Destroying the jthreads joins them, so the record is read only after all eight changes are
  // done.
  tasks.clear();
  rec = Record();
  EXPECT_EQ(rec->ProxyAddress, "h:3");
  EXPECT_EQ(rec->ConsoleIp, "10.0.0.3");
  EXPECT_EQ(rec->PosSn, "SN7");
}

// Checks the error number and the start of the text for bad payloads and a failed login, then the
// answers while the store cannot be opened and after it can be again.
TEST_F(MainHandlerTest, BadPayloadsAndFailures) {
  struct Case {
    const char* event;
    const char* payload;
    int64_t errno_;
    const char* error_prefix;
  };
  // Only the start of each text is compared, as the rest may be the parser's own wording. The
  // payload 1 is valid JSON but no object. For "window.cmd.show" the main handler answers {} with
  // -401, where the secondary one gives -400.
  for (const Case& c :
       {Case{"event.page.init", "", -400, "params error"},
        Case{"event.page.init", "[", -400, "params error"},
        Case{"event.page.Logged", "", -400, "params error: token empty"},
        Case{"event.page.Logged", "1", -400, "params error: "},
        Case{"event.page.Logged", R"({"token":""})", -400, "code: 500, msg: 连接代理失败"},
        Case{"event.page.update", "x", -400, "params error: "},
        Case{"event.page.setActiveEnable", "", -400, "params error"},
        Case{"event.page.syncSubVersion", "x", -400, "in error: "},
        Case{"window.cmd.show", "{}", -401, "exec error"}}) {
    auto a = Ask(c.event, c.payload);
    EXPECT_EQ(a["Errno"], c.errno_) << c.event << " " << c.payload << " " << a.dump();
    EXPECT_TRUE(a["Error"].get<std::string>().starts_with(c.error_prefix))
        << c.event << " " << a.dump();
  }
  // A store that failed to open gives an error answer, not a crash.
  data::SetRepo(nullptr);
  // A plain file now has the name that OpenStore needs for its folder, so opening must fail.
  std::ofstream(dir_ / "data") << "not a folder";
  ASSERT_FALSE(data::OpenStore(dir_, Log()));
  auto closed = Ask("event.page.getBindInfo", "");
  EXPECT_EQ(closed["Errno"], -401);
  // A changing event reports the closed store just as the reading one above does.
  EXPECT_EQ(Ask("event.page.init", R"({"pos_id":1})")["Errno"], -401);
  // Once the fault is gone, the next page event opens the store again and is answered from it.
  std::filesystem::remove(dir_ / "data");
  EXPECT_EQ(Ask("event.page.getBindInfo", "")["Error"], "params error: 未初始化");
  EXPECT_EQ(Ask("event.page.init", R"({"pos_id":1})")["Errno"], 0);
}

// Follows the messages to the proxy and to the secondary window, before and after that window
// exists. No login is run here: adding a fake "secondary" window is enough to make the handler act
// as after one.
TEST_F(MainHandlerTest, MessagesToTheProxyAndTheSecondaryWindow) {
  EXPECT_EQ(Ask("event.page.sendIms", R"({"m": 1})")["Errno"], 0);
  EXPECT_EQ(
      Ask("event.page.syncSubVersion",
          R"({"version_no":"x","sub_version_no":"2","is_check":true,"version":"3"})")["Errno"],
      0);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0], (std::pair<uint32_t, std::string>{0xa0002004, R"({"m": 1})"}));
  EXPECT_EQ(sent_[1].first, 0xa0002009u);
  // The page's version_no "x" is replaced by the program's own file version; the other three
  // fields pass unchanged. The texts are compared whole, so the order of the keys matters too.
  EXPECT_EQ(sent_[1].second, nlohmann::ordered_json({{"version_no", util::GetFileVersion()},
                                                     {"sub_version_no", "2"},
                                                     {"is_check", true},
                                                     {"version", "3"}})
                                 .dump());
  // Before the first login there is no secondary window: forwarded events go nowhere.
  EXPECT_EQ(Ask("event.page.forwardEvent", R"({"k":"v"})")["Errno"], 0);
  auto secondary = wins_.Add("secondary");
  EXPECT_EQ(Ask("event.page.forwardEvent", R"({"k":"v"})")["Errno"], 0);
  // One message, not two: the event forwarded before the window existed was dropped, not kept for
  // later.
  ASSERT_EQ(secondary->Messages().size(), 1u);
  EXPECT_EQ(secondary->Messages()[0].payload->dump(), R"({"k":"v"})");
  // After the login binding and logins change nothing.
  EXPECT_EQ(Ask("event.page.Logged", R"({"token":"t"})").dump(),
            R"({"Errno":0,"Error":"ok","Data":null})");
  EXPECT_EQ(Ask("event.page.init", R"({"pos_id":1})")["Errno"], 0);
  // The init above was answered with success but saved nothing, because the secondary window is
  // open.
  EXPECT_FALSE(Record().has_value());
  EXPECT_EQ(Ask("event.page.bindPrinter", "{}")["Errno"], 0);
}

}  // namespace
}  // namespace pos::core::page
