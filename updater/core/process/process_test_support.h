// Test doubles of the process tests: task threads that follow a script, a window that records
// what it receives before its inner window (or script) reacts, and the log read back as lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "updater/core/message_thread.h"
#include "updater/core/process/task_maker.h"
#include "updater/core/run_mode_window.h"
#include "updater/core/thread_messages.h"

namespace brelvo::fakes {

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
      PostThreadMessage(owner_, WMU_TASK_COMPLETE, task_, 0);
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
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string bytes = s.str();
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

}  // namespace brelvo::fakes
