// The built-in window commands and the registry's close order, with windows that only record
// what is done to them (no runtime). One shell per test process: the registry is process-wide.
#include "pkg/tovarine/messages.h"

#include <gtest/gtest.h>

#include <mutex>

#include "pkg/base/log/memory_logger.h"
#include "pkg/tovarine/shell.h"

namespace pos::tovarine {
namespace {

// Records calls; Hide fails when told to.
class FakeWindow : public Operation {
 public:
  // The journal is borrowed and shared by the windows of one fixture, so the order of calls across
  // windows can be checked.
  FakeWindow(std::string id, std::string pid, std::vector<std::string>* journal)
      : id_(std::move(id)), pid_(std::move(pid)), journal_(journal) {}
  // A failing Hide leaves no journal entry.
  bool failHide = false;

  pos::Status Close() override { return note("close"); }
  pos::Status ExecuteJavaScript(const std::string&) override { return {}; }
  pos::Status Focus() override { return note("focus"); }
  std::string GetTovarineID() override { return id_; }
  bool GetDevToolsOpened() override { return false; }
  std::string GetId() override { return id_; }
  std::string GetPid() override { return pid_; }
  std::pair<int64_t, int64_t> GetPosition() override { return {0, 0}; }
  std::pair<int64_t, int64_t> GetSize() override { return {0, 0}; }
  pos::Status Hide() override {
    if (failHide) return pos::Fail("context canceled");
    return note("hide");
  }
  // Fixed at false, so the maximize command takes its Maximize branch in these tests, not
  // Unmaximize.
  pos::Result<bool> IsMaximized() override { return false; }
  bool IsMinimized() override { return false; }
  pos::Status IsMoveRight(bool, int64_t) override { return {}; }
  bool IsShown() override { return true; }
  pos::Status Landfall() override { return {}; }
  pos::Status Maximize() override { return note("maximize"); }
  pos::Status Minimize() override { return note("minimize"); }
  pos::Status Move(int64_t, int64_t) override { return {}; }
  pos::Status MoveInDisplay(const bridge::Display&, int64_t, int64_t) override { return {}; }
  pos::Status MoveTop() override { return {}; }
  pos::Status Off() override { return {}; }
  pos::Status OpenChildWindow(WindowOption) override { return {}; }
  pos::Status OpenOrCloseDevTool() override { return {}; }
  std::shared_ptr<bridge::Display> PrimaryDisplay() override { return nullptr; }
  pos::Status Reload() override { return {}; }
  pos::Status Resize(int64_t, int64_t) override { return {}; }
  pos::Status Restore() override { return note("restore"); }
  pos::Status SendMessage(const std::string&, std::optional<nlohmann::ordered_json>,
                          std::vector<ShellCallbackMessage>) override {
    return {};
  }
  pos::Status SetBounds(int64_t, int64_t, int64_t, int64_t) override { return {}; }
  pos::Status SetFullScreen(bool on) override {
    return note(on ? "fullscreen on" : "fullscreen off");
  }
  pos::Status SetIgnoreMouseEvents(bool) override { return {}; }
  pos::Status SetPosition(int64_t, int64_t) override { return {}; }
  pos::Status Show() override { return note("show"); }
  pos::Status Stop() override { return {}; }
  pos::Status Unmaximize() override { return note("unmaximize"); }

 private:
  pos::Status note(const std::string& what) {
    // Static because the fakes write to one shared journal; a mutex in each window would not keep
    // two windows apart.
    static std::mutex mu;
    std::lock_guard lk(mu);
    // An entry is the window's id and the call, such as "main hide".
    journal_->push_back(id_ + " " + what);
    return {};
  }
  std::string id_, pid_;
  std::vector<std::string>* journal_;
};

struct Fixture {
  // Declared before the shell, so it is destroyed after it: the shell is given a pointer to this
  // logger.
  pos::log::MemoryLogger log;
  std::shared_ptr<TovarineShell> shell;
  std::vector<std::string> journal;
  std::shared_ptr<FakeWindow> Add(const std::string& id, const std::string& pid = "") {
    auto w = std::make_shared<FakeWindow>(id, pid, &journal);
    // The commands find their targets by id in the registry, so a window that is not added here
    // can be a sender but not a target.
    Manager()->AddWindByID(w);
    return w;
  }
  Fixture() {
    ShellOptions o;
    o.Logger = &log;
    auto s = NewTovarine(std::move(o));
    EXPECT_TRUE(s.has_value());
    shell = *s;
  }
  // The page's answer to a message with a callback id.
  nlohmann::json Ask(const std::shared_ptr<Operation>& w, const std::string& message) {
    std::string raw = AskRaw(w, message);
    // No reply becomes a null JSON value, since parsing an empty text would throw.
    return raw.empty() ? nlohmann::json() : nlohmann::json::parse(raw);
  }
  std::string AskRaw(const std::shared_ptr<Operation>& w, const std::string& message) {
    // Runs the real listener around the real command handler, so a test sees the same decoding,
    // event naming and logging as a page would. The caller's pointer keeps the window alive, as
    // the listener holds it weakly.
    auto listener = handleMessages(
        w, [this](Operation& op, const MessageIn& in) { return shell->messageHandler(op, in); },
        &log);
    auto answer = listener(bridge::EventMessage::Received(message));
    return answer ? answer->MarshalJSON() : "";
  }
};

// Each message is sent by "main", so the journal tells apart a command that acts on the sender
// ("main maximize"), on the default window ("1 hide") and on the one named in the payload.
TEST(BuiltInCommands, AnswersAndTexts) {
  Fixture f;
  auto main = f.Add("main");
  auto one = f.Add("1");
  auto bad = f.Add("bad");
  bad->failHide = true;

  struct Case {
    const char* message;
    const char* event;
    int64_t errnum;
    // Only the start is compared, because the rest of a decode error is text from the JSON
    // handling.
    const char* errorStart;
    const char* done;  // journal entry expected, or ""
  };
  // The payload 1 appears twice on purpose: hide answers it with the event "error" because it also
  // passes the error on, while quit fills only the answer and keeps "app.cmd.quit.callback". Both
  // carry -400.
  const Case cases[] = {
      {R"({"event":"window.cmd.hide","payload":"main"})", "window.cmd.hide.callback", 0, "ok",
       "main hide"},
      {R"({"event":"window.cmd.hide"})", "window.cmd.hide.callback", 0, "ok", "1 hide"},
      {R"({"event":"window.cmd.hide","payload":"nobody"})", "window.cmd.hide.callback", 0, "ok",
       ""},
      {R"({"event":"window.cmd.hide","payload":1})", "error", -400, "params error", ""},
      {R"({"event":"window.cmd.hide","payload":"bad"})", "error", -401, "execcontext canceled", ""},
      {R"({"event":"app.cmd.quit","payload":1})", "app.cmd.quit.callback", -400, "params error",
       ""},
      {R"({"event":"window.cmd.show","payload":null})", "window.cmd.show.callback", 0, "ok",
       "1 show"},
      {R"({"event":"window.cmd.setfullscreen"})", "window.cmd.setfullscreen.callback", -400,
       "传入参数错误unexpected end", ""},
      {R"({"event":"window.cmd.setfullscreen","payload":true})",
       "window.cmd.setfullscreen.callback", 0, "ok", "main fullscreen on"},
      {R"({"event":"window.cmd.maximize"})", "window.cmd.maximize.callback", 0, "ok",
       "main maximize"},
      {R"({"event":"window.cmd.focus"})", "window.cmd.focus.callback", 0, "ok", "1 focus"},
      {R"({"event":"no.such.command"})", "no.such.command.callback", -400, "传入参数错误,无效命令",
       ""},
      {R"({"event":"event.page.log_info","payload":"hello"})", "event.page.log_info.callback", 0,
       "ok", ""},
  };
  for (const auto& c : cases) {
    // Leaves only this message's calls in the journal for the comparison below.
    f.journal.clear();
    auto a = f.Ask(main, c.message);
    EXPECT_EQ(a["event"], c.event) << c.message;
    EXPECT_EQ(a["payload"]["Errno"], c.errnum) << c.message;
    EXPECT_TRUE(a["payload"]["Error"].get<std::string>().starts_with(c.errorStart))
        << c.message << ": " << a.dump();
    EXPECT_TRUE(a["payload"]["Data"].is_null());
    // A row with an empty entry makes no claim about the journal.
    if (*c.done) {
      EXPECT_EQ(f.journal, std::vector<std::string>{c.done}) << c.message;
    }
  }
  // Compares the raw text because parsed JSON would hide the order of the members, here Errno,
  // Error, Data.
  EXPECT_EQ(
      f.AskRaw(main, R"({"event":"window.cmd.hide","payload":"main"})"),
      R"({"event":"window.cmd.hide.callback","payload":{"Errno":0,"Error":"ok","Data":null}})");
  EXPECT_TRUE(f.log.Contains("front log\t\"hello\""));
  // An array is valid JSON but not a message: the listener logs it and sends no reply, which Ask
  // returns as null.
  EXPECT_TRUE(f.Ask(main, "[1]").is_null());
  EXPECT_TRUE(f.log.Contains("unmarshaling message [1] failed"));
}

// Needs a registry in which no window "1" was ever added, hence a process of its own. The missing
// window fills only the answer, so the event stays ".callback".
TEST(BuiltInCommands, FocusWithoutWindowOne) {
  Fixture f;
  auto main = f.Add("main");
  auto a = f.Ask(main, R"({"event":"window.cmd.focus"})");
  EXPECT_EQ(a["event"], "window.cmd.focus.callback");
  EXPECT_EQ(a["payload"]["Errno"], -400);
  EXPECT_EQ(a["payload"]["Error"], "windows not found");
}

// The tree is p with children a and b, and c under b; top with child p2 stands apart, and the
// parent named by orphan is not registered.
TEST(WinManager, CloseWindowsClosesChildrenFirst) {
  Fixture f;
  f.Add("p");
  f.Add("a", "p");
  f.Add("b", "p");
  f.Add("c", "b");
  f.Add("orphan", "nobody");
  f.Add("top");
  f.Add("p2", "top");
  ASSERT_TRUE(Manager()->CloseWindows("p").has_value());
  // Depth first, siblings in the order they were added: a has no children and closes at once, c
  // goes before its parent b, and p comes last.
  EXPECT_EQ(f.journal, (std::vector<std::string>{"a close", "c close", "b close", "p close"}));
  // Closing also takes the windows out of the registry, while those outside the tree stay.
  EXPECT_EQ(Manager()->GetWindByID("c"), nullptr);
  EXPECT_NE(Manager()->GetWindByID("orphan"), nullptr);
  f.journal.clear();
  // Closes the child on its own first. If it stayed in its parent's list, closing top would close
  // it again and the journal would hold a second "p2 close".
  ASSERT_TRUE(Manager()->CloseWindows("p2").has_value());
  ASSERT_TRUE(Manager()->CloseWindows("top").has_value());
  EXPECT_EQ(f.journal, (std::vector<std::string>{"p2 close", "top close"}))
      << "p2 left its parent's list";
  // Closing an unknown id succeeds and does nothing.
  EXPECT_TRUE(Manager()->CloseWindows("nobody").has_value());
}

TEST(WindowCounter, NumbersInOrder) {
  // The counter belongs to the process, so these numbers hold only if nothing has drawn one
  // before; creating a child window in the same process would shift them.
  EXPECT_EQ(NextWindowNumber(), "1");
  EXPECT_EQ(NextWindowNumber(), "2");
}

}  // namespace
}  // namespace pos::tovarine
