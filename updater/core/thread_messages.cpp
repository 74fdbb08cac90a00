/*
 * Translates task, action and error numbers into texts for logs and keys for messages, and gives
 * the number of the task that follows another. Names are looked up by value and errors by position
 * in a constant table. Unknown numbers do not fail: names fall back to a text with the number in
 * it, error lookups to an empty text.
 */
#include "updater/core/thread_messages.h"

#include <fmt/format.h>

#include <array>

namespace brelvo {

namespace {

struct Named {
  int value;
  std::string_view name;
};

// Searched by value, so the order of the entries does not matter.
constexpr std::array kTaskNames{
    Named{TASK_NEXTTASK, "TASK_NEXTTASK"},
    Named{TASK_INIT, "TASK_INIT"},
    Named{TASK_CHECKVERSION, "TASK_CHECKVERSION"},
    Named{TASK_HTMLMESSAGE, "TASK_HTMLMESSAGE"},
    Named{TASK_LICENSE, "TASK_LICENSE"},
    Named{TASK_SELECTUPDATE, "TASK_SELECTUPDATE"},
    Named{TASK_DOWNLOAD, "TASK_DOWNLOAD"},
    Named{TASK_INSTALL, "TASK_INSTALL"},
    Named{TASK_FINISH, "TASK_FINISH"},
    Named{TASK_ROLLBACK, "TASK_ROLLBACK"},
};

constexpr std::array kActionNames{
    Named{THREAD_START, "THREAD_START"},
    Named{THREAD_PAUSE, "THREAD_PAUSE"},
    Named{THREAD_RESUME_RUN, "THREAD_RESUME_RUN"},
    Named{THREAD_STARTNEXTTASK, "THREAD_STARTNEXTTASK"},
    Named{THREAD_SKIPNEXTTASK, "THREAD_SKIPNEXTTASK"},
    Named{THREAD_FINISH, "THREAD_FINISH"},
    Named{THREAD_CANCEL, "THREAD_CANCEL"},
    Named{THREAD_STARTTASK, "THREAD_STARTTASK"},
};

struct ErrorText {
  std::string_view log;  // "%s" marks where the message's text goes
  std::string_view key;
};

// The error code is the index into this table, so the order is fixed: an entry inserted in the
// middle would shift every later code to the wrong text.
constexpr std::array kErrors{
    ErrorText{"ERROR: unknown error", "IDS_ERROR_UNKNOWN"},
    ErrorText{"ERROR: no connection", "IDS_ERROR_NOCONNECTION"},
    ErrorText{"ERROR: server", "IDS_ERROR_SERVER"},
    ErrorText{"ERROR: no disk space", "IDS_ERROR_NODISKSPACE"},
    ErrorText{"ERROR: file %s not found", "IDS_ERROR_FILENOTFOUND"},
    ErrorText{"ERROR: copy file %s", "IDS_ERROR_COPYFILE"},
    ErrorText{"ERROR: delete file %s", "IDS_ERROR_DELETEFILE"},
    ErrorText{"ERROR: run file %s", "IDS_ERROR_RUNFILE"},
    ErrorText{"ERROR: close app", "IDS_ERROR_CLOSEAPP"},
    ErrorText{"ERROR: file %s corrupt", "IDS_ERROR_FILECORRUPT"},
    ErrorText{"No new version of %s is found", "IDS_ERROR_NONEWVERSION"},
    ErrorText{"ERROR: write file %s", "IDS_ERROR_WRITEFILE"},
    ErrorText{"ERROR: unzip file %s", "IDS_ERROR_UNZIPFILE"},
};

template <std::size_t N>
std::string_view Find(const std::array<Named, N>& names, int value) {
  for (const Named& n : names) {
    if (n.value == value) return n.name;
  }
  // An empty view means not found, so no entry may have an empty name.
  return {};
}

}  // namespace

int NextTaskNumber(int task) {
  switch (task) {
    // The successor of the license task is named outright, so it does not depend on how the two
    // are numbered. Other numbers are not checked against the last task.
    case TASK_LICENSE:
      return TASK_SELECTUPDATE;
    default:
      return task + 1;
  }
}

std::string GetTaskName(int task) {
  std::string_view name = Find(kTaskNames, task);
  if (name.empty()) return fmt::format("Unkown task name:{}", task);
  return std::string(name);
}

std::string GetThreadActionName(int action) {
  std::string_view name = Find(kActionNames, action);
  if (name.empty()) return fmt::format("Unkown thread action name:{}", action);
  return std::string(name);
}

std::string ErrorLogText(int code, std::string_view text) {
  // Must come before the table is indexed, as the code can be any int.
  if (code < 0 || code >= static_cast<int>(kErrors.size())) return {};
  std::string_view log = kErrors[code].log;
  std::size_t at = log.find("%s");
  if (at == std::string_view::npos) return std::string(log);
  std::string out(log.substr(0, at));
  out += text;
  // Skips the two characters of "%s": code 4 with "a.zip" gives "ERROR: file a.zip not found". A
  // "%s" inside the inserted text is not replaced.
  out += log.substr(at + 2);
  return out;
}

std::string_view ErrorTextKey(int code) {
  if (code < 0 || code >= static_cast<int>(kErrors.size())) return {};
  // The view points to a string literal and stays valid for the whole run.
  return kErrors[code].key;
}

}  // namespace brelvo
