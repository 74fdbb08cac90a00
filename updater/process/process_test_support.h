// Test doubles of the process tests: task threads that follow a script, a window that records
// what it receives before its inner window (or script) reacts, and the log read back as lines.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/env_test_support.h"
#include "platform/file_test_support.h"
#include "updater/core/log.h"
#include "updater/core/message_thread.h"
#include "updater/core/paths.h"
#include "updater/core/prompt.h"
#include "updater/core/run_mode_window.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/core/thread_messages.h"
#include "updater/process/mode_hidden.h"
#include "updater/process/task_maker.h"
#include "updater/process/update_process.h"
#include "updater/update/update_info.h"

namespace brelvo::fakes {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What happened, in order, across threads.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  void Clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }
  // The entries that begin with `prefix`, with the prefix removed.
  std::vector<std::string> With(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& e : entries_) {
      if (e.starts_with(prefix)) out.push_back(e.substr(prefix.size()));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

inline std::string MessageName(std::uint32_t m) {
  static const std::map<std::uint32_t, std::string> names = {
      {WMU_ERROR, "ERROR"},
      {WMU_TASK_START, "TASK_START"},
      {WMU_TASK_COMPLETE, "TASK_COMPLETE"},
      {WMU_STATUS, "STATUS"},
      {WMU_FILE_PROGRESS, "FILE_PROGRESS"},
      {WMU_TOTAL_PROGRESS, "TOTAL_PROGRESS"},
      {WMU_QUESTION, "QUESTION"},
      {WMU_REGISTER_WARNING, "REGISTER_WARNING"},
      {WMU_SHOW_NOTIFIER, "SHOW_NOTIFIER"},
      {WMU_PROXY_AUTHENTICATION, "PROXY_AUTHENTICATION"},
      {WMU_CLOSE_APPLICATION, "CLOSE_APPLICATION"},
  };
  auto it = names.find(m);
  return it == names.end() ? std::to_string(m) : it->second;
}

// How a fake task behaves once it gets THREAD_START.
struct TaskScript {
  enum Kind {
    kComplete,         // posts its completion and ends
    kError,            // posts WMU_ERROR (code, text) and ends
    kWaitForCancel,    // waits; on THREAD_CANCEL posts a late completion and ends
    kQuestion,         // posts WMU_QUESTION (code, text); completes after the answer
    kRegisterWarning,  // posts WMU_REGISTER_WARNING (0, text); completes after the answer
    kLinger,           // posts its completion and runs on until WM_QUIT
    kErrorAndWait,     // posts WMU_ERROR (code, text) and waits; THREAD_CANCEL ends it
    kPrompt,           // asks its owner (code: the prompt's message, text: the application) and
                       // waits for the answer; then completes
  };
  TaskScript(Kind k = kComplete, int c = 0, std::string t = "")
      : kind(k), code(c), text(std::move(t)) {}
  Kind kind;
  int code;
  std::string text;
};

// A task thread of the process's contract; journals "task <n> <what>".
class FakeTask : public MessageThread {
 public:
  FakeTask(int task, TaskScript script, Journal* journal)
      : task_(task), script_(std::move(script)), journal_(journal) {}

 protected:
  void OnMessage(const ThreadMessage& m) override {
    if (m.message == WMU_SET_OWNER) {
      owner_ = static_cast<TargetId>(m.wparam);
      Note("owner");
    } else if (m.message == WMU_THREAD_ACTION && m.wparam == THREAD_START) {
      Note("start");
      Act();
    } else if (m.message == WMU_THREAD_ACTION && m.wparam == THREAD_CANCEL) {
      Note("cancel");
      if (script_.kind != TaskScript::kErrorAndWait) {
        PostThreadMessage(owner_, WMU_TASK_COMPLETE, task_, 0);
      }
      PostQuit();
    } else if (m.message == WMU_QUESTION_ANSWER) {
      Note("answer " + std::to_string(m.wparam) + " " + std::to_string(m.lparam));
      Complete();
    } else if (m.message == WMU_REGISTER_WARNING_ANSWER) {
      Note("warning answered");
      Complete();
    }
  }
  int ExitInstance() override {
    Note("end");
    return 0;
  }

 private:
  void Note(const std::string& what) {
    journal_->Add("task " + std::to_string(task_) + " " + what);
  }
  void Complete() {
    PostThreadMessage(owner_, WMU_TASK_COMPLETE, task_, 0);
    PostQuit();
  }
  void Act() {
    switch (script_.kind) {
      case TaskScript::kComplete:
        Complete();
        break;
      case TaskScript::kError:
        PostThreadMessage(owner_, WMU_ERROR, script_.code, 0, script_.text);
        PostQuit();
        break;
      case TaskScript::kWaitForCancel:
        break;
      case TaskScript::kQuestion:
        PostThreadMessage(owner_, WMU_QUESTION, script_.code, 0, script_.text);
        break;
      case TaskScript::kRegisterWarning:
        PostThreadMessage(owner_, WMU_REGISTER_WARNING, 0, 0, script_.text);
        break;
      case TaskScript::kLinger:
        PostThreadMessage(owner_, WMU_TASK_COMPLETE, task_, 0);
        break;
      case TaskScript::kErrorAndWait:
        PostThreadMessage(owner_, WMU_ERROR, script_.code, 0, script_.text);
        break;
      case TaskScript::kPrompt: {
        const bool yes = AskAndWait(owner_, static_cast<std::uint32_t>(script_.code), script_.text,
                                    "/opt/" + script_.text);
        Note(yes ? "prompt yes" : "prompt no");
        Complete();
        break;
      }
    }
  }

  int task_;
  TaskScript script_;
  Journal* journal_;
  TargetId owner_ = 0;
};

// A task maker over scripts by task number (kComplete for tasks without one); journals
// "made <n>".
inline TaskThreadMaker ScriptedTasks(Journal* journal, std::map<int, TaskScript> scripts = {}) {
  return [journal, scripts](int task) -> std::unique_ptr<MessageThread> {
    journal->Add("made " + std::to_string(task));
    auto it = scripts.find(task);
    return std::make_unique<FakeTask>(task, it == scripts.end() ? TaskScript{} : it->second,
                                      journal);
  };
}

// A window that journals "ui <mode> <message> <wparam>" for everything it receives, then lets
// its inner window handle it (when there is one) and calls `react` (when set).
class RecordingWindow : public RunModeWindow {
 public:
  using React = std::function<void(const RunModeContext&, const ThreadMessage&)>;
  RecordingWindow(const RunModeContext& context, Journal* journal,
                  std::unique_ptr<RunModeWindow> inner, React react)
      : context_(context), journal_(journal), inner_(std::move(inner)), react_(std::move(react)) {}

  bool Open() override {
    journal_->Add("ui " + context_.mode + " open " + std::to_string(context_.task));
    return inner_ ? inner_->Open() : true;
  }
  void OnWindowMessage(const ThreadMessage& m) override {
    std::string entry =
        "ui " + context_.mode + " " + MessageName(m.message) + " " + std::to_string(m.wparam);
    if (!m.Text().empty()) entry += " " + m.Text();
    journal_->Add(entry);
    if (inner_) PostWindowMessage(inner_->WindowId(), m.message, m.wparam, m.lparam, m.data);
    if (react_) react_(context_, m);
  }
  ~RecordingWindow() override { journal_->Add("ui " + context_.mode + " closed"); }

 private:
  RunModeContext context_;
  Journal* journal_;
  std::unique_ptr<RunModeWindow> inner_;
  React react_;
};

// The UTF-16 log file as UTF-8 lines (the byte-order mark dropped, CR LF split).
inline std::vector<std::string> ReadLogLines(const std::filesystem::path& path) {
  const std::string bytes = platform::FileBytes(path);
  if (bytes.size() < 2) return {};
  std::u16string units;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::string text = platform::Utf16ToUtf8(units).value_or("");
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  return lines;
}

// The lines without their time stamp ("hh:mm:ss:mmm => ").
inline std::vector<std::string> Unstamped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    std::size_t at = l.find(" => ");
    out.push_back(at == 12 ? l.substr(16) : l);
  }
  return out;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every process test: fresh singletons, an open log, the settings of run mode "hidden" for
// "Shop", a recording hidden window without pauses and no other window.
inline void PostAction(TargetId process, int action, int task = 0) {
  PostThreadMessage(process, WMU_THREAD_ACTION, action, task);
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSingletonsForTests();
    journal_.Clear();
    dir_ = fs::temp_directory_path() /
           ("brelvo_process_" + std::to_string(::getpid()) + "_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    state_home_.emplace().Set("XDG_STATE_HOME", (dir_ / "state").string());
    // The registry store of this test binary, made once on first use.
    struct ConfigFolder {
      fs::path path =
          fs::temp_directory_path() / ("brelvo_process_config_" + std::to_string(::getpid()));
      ~ConfigFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
      }
    };
    static const ConfigFolder folder;
    const fs::path& config = folder.path;
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    CPaths::GetInstance().InitSystemPaths();
    fs::create_directories(dir_ / "updater");
    CPaths::GetInstance().SetUpdaterRootForTests((dir_ / "updater").string() + "/");
    log_ = dir_ / "Shop_Updater.log";
    CLog::GetInstance().Open(log_.string(), false);
    UseSettings("-mode hidden -appname Shop");
    windows_ = RunModeWindows{};
    run_dialogs_ = nullptr;
    RegisterMode("hidden", nullptr);
  }
  void TearDown() override {
    CLog::GetInstance().Close();
    fs::remove_all(dir_);
    state_home_.reset();
    ResetSingletonsForTests();
  }

  // The settings of the given command line over a missing settings file (or `ini`).
  static void UseSettings(const std::string& command_line, const std::string& ini = "") {
    CSettings::GetInstance().ReadSettingsFile(ini.empty() ? "/nonexistent/updater.ini" : ini);
    CSettings::GetInstance().ParseCommandLine(command_line);
    CPaths::GetInstance().InitUpdatePaths();
  }

  // A recording window for `mode`: over CModeHidden (without its pauses) for "hidden", with
  // `react` after it.
  void RegisterMode(const std::string& mode, RecordingWindow::React react) {
    windows_.Add(mode, [this, mode, react](const RunModeContext& c) {
      std::unique_ptr<RunModeWindow> inner;
      if (mode == "hidden") inner = std::make_unique<CModeHidden>(c, 0ms, 0ms);
      return std::make_unique<RecordingWindow>(c, &journal_, std::move(inner), react);
    });
  }

  // Parses an update description of the GENERAL values, events and further nodes given.
  void Describe(const std::string& general, const std::string& events,
                const std::string& more = "") {
    const fs::path path = dir_ / "updatefile.xml";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<UPDATEINFO><GENERAL>" << general
                        << "</GENERAL>" << more << "<EVENTS>" << events << "</EVENTS></UPDATEINFO>";
    ASSERT_TRUE(CUpdateInfo::GetInstance().ParseUpdateFile(path.string()));
  }

  // Runs a process over the scripted tasks to its end; the log lines without stamps.
  std::vector<std::string> Run(std::map<int, TaskScript> scripts = {}) {
    return RunWith(ScriptedTasks(&journal_, std::move(scripts)));
  }
  std::vector<std::string> RunWith(TaskThreadMaker maker) {
    process_ = std::make_unique<CUpdateProcess>(platform::RegistryStore::Default(),
                                                std::move(maker), windows_, run_dialogs_);
    process_->SetWaitRound(5ms);
    EXPECT_TRUE(process_->Start());
    EXPECT_TRUE(process_->Wait(20s));
    CLog::GetInstance().Close();
    return Unstamped(ReadLogLines(log_));
  }

  Journal journal_;
  RunModeWindows windows_;                 // the windows that the next run can show
  UpdaterDialogs* run_dialogs_ = nullptr;  // its dialogs; none by default
  std::optional<platform::EnvGuard> state_home_;
  fs::path dir_;
  fs::path log_;
  std::unique_ptr<CUpdateProcess> process_;
};

}  // namespace brelvo::fakes
