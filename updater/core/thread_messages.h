// The vocabulary of the updater's threads: message numbers, task numbers, thread actions, error
// codes and question ids, with the names and texts that the log and the windows show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brelvo {

inline constexpr std::uint32_t WM_APP = 0x8000;

// Messages (WM_APP + n). What wParam and lParam carry is given beside each.
inline constexpr std::uint32_t WMU_ERROR = WM_APP + 2;             // error code; text or number
inline constexpr std::uint32_t WMU_TASK_START = WM_APP + 3;        // task number; 0
inline constexpr std::uint32_t WMU_TASK_COMPLETE = WM_APP + 4;     // task number; 0
inline constexpr std::uint32_t WMU_STATUS = WM_APP + 5;            // as sent
inline constexpr std::uint32_t WMU_FILE_PROGRESS = WM_APP + 6;     // percent; text: current item
inline constexpr std::uint32_t WMU_TOTAL_PROGRESS = WM_APP + 7;    // percent; 0
inline constexpr std::uint32_t WMU_SET_OWNER = WM_APP + 9;         // owner's target id; 0
inline constexpr std::uint32_t WMU_TRAY_NOTIFY = WM_APP + 10;      // icon id; mouse message
inline constexpr std::uint32_t WMU_THREAD_ACTION = WM_APP + 11;    // thread action; task number
inline constexpr std::uint32_t WMU_WORKER_PROGRESS = WM_APP + 12;  // units done; weight
inline constexpr std::uint32_t WMU_WORKER_COMPLETE = WM_APP + 13;  // 0; 0
inline constexpr std::uint32_t WMU_COPY_START = WM_APP + 14;       // 0; 0
inline constexpr std::uint32_t WMU_INSTALL_PROGRESS = WM_APP + 16;
inline constexpr std::uint32_t WMU_INSTALL_STEP_COMPLETE = WM_APP + 17;
inline constexpr std::uint32_t WMU_INSTALL_STEP_START = WM_APP + 18;
inline constexpr std::uint32_t WMU_NEXT_ITEM = WM_APP + 19;
inline constexpr std::uint32_t WMU_NEXT_ACTION = WM_APP + 20;
inline constexpr std::uint32_t WMU_ROLLBACK_COMPLETE = WM_APP + 21;
inline constexpr std::uint32_t WMU_BACKUP_PROGRESS = WM_APP + 22;
inline constexpr std::uint32_t WMU_BACKUP_COMPLETE = WM_APP + 23;
inline constexpr std::uint32_t WMU_ABOUT = WM_APP + 24;                    // 0; 0
inline constexpr std::uint32_t WMU_REGISTER_WARNING = WM_APP + 25;         // 0; text: file
inline constexpr std::uint32_t WMU_REGISTER_WARNING_ANSWER = WM_APP + 26;  // 0; 0
inline constexpr std::uint32_t WMU_QUESTION = WM_APP + 27;         // question id; record or text
inline constexpr std::uint32_t WMU_QUESTION_ANSWER = WM_APP + 28;  // question id; 0 yes, 1 no
inline constexpr std::uint32_t WMU_SHOW_NOTIFIER =
    WM_APP + 29;  // data: shared_ptr<const NotifierText>
inline constexpr std::uint32_t WMU_CHANGE_MODE = WM_APP + 30;  // text: run-mode name
// The dialogs that a thread asks for and waits for (prompt.h): the asker -> its owner (the update
// process forwards them to its window) -> the window, which answers the asker with
// WMU_PROMPT_ANSWER. Both carry data: shared_ptr<const PromptRequest>.
inline constexpr std::uint32_t WMU_PROXY_AUTHENTICATION = WM_APP + 31;  // 0; 0
inline constexpr std::uint32_t WMU_CLOSE_APPLICATION = WM_APP + 32;     // 0; 0
inline constexpr std::uint32_t WMU_PROMPT_ANSWER = WM_APP + 33;  // request number; 0 yes, 1 no

// The two texts of WMU_SHOW_NOTIFIER, which travel together as its payload.
struct NotifierText {
  std::string title;
  std::string description;
};

// Task numbers: the steps of one update run.
inline constexpr int TASK_NEXTTASK = -1;
inline constexpr int TASK_INIT = 0;
inline constexpr int TASK_CHECKVERSION = 1;
inline constexpr int TASK_HTMLMESSAGE = 2;
inline constexpr int TASK_LICENSE = 3;
inline constexpr int TASK_SELECTUPDATE = 5;
inline constexpr int TASK_DOWNLOAD = 6;
inline constexpr int TASK_INSTALL = 7;
inline constexpr int TASK_FINISH = 8;
inline constexpr int TASK_ROLLBACK = 9;
// What the restore task reports as its completion.
inline constexpr int TASK_RESTORE_COMPLETE = 100;

// The defined task after `task` (there is no task 4); TASK_FINISH after TASK_INSTALL, and
// TASK_ROLLBACK + 1 after TASK_ROLLBACK.
int NextTaskNumber(int task);

// Thread actions: wParam of WMU_THREAD_ACTION.
inline constexpr int THREAD_START = 0;
inline constexpr int THREAD_PAUSE = 1;
inline constexpr int THREAD_RESUME_RUN = 2;
inline constexpr int THREAD_STARTNEXTTASK = 3;
inline constexpr int THREAD_SKIPNEXTTASK = 4;
inline constexpr int THREAD_FINISH = 5;
inline constexpr int THREAD_CANCEL = 6;
inline constexpr int THREAD_STARTTASK = 7;

// Error codes: wParam of WMU_ERROR.
inline constexpr int ERROR_UNKNOWN = 0;
inline constexpr int ERROR_NOCONNECTION = 1;
inline constexpr int ERROR_SERVER = 2;
inline constexpr int ERROR_NODISKSPACE = 3;
inline constexpr int ERROR_FILENOTFOUND = 4;
inline constexpr int ERROR_COPYFILE = 5;
inline constexpr int ERROR_DELETEFILE = 6;
inline constexpr int ERROR_RUNFILE = 7;
inline constexpr int ERROR_CLOSEAPP = 8;
inline constexpr int ERROR_FILECORRUPT = 9;
inline constexpr int ERROR_NONEWVERSION = 10;
inline constexpr int ERROR_WRITEFILE = 11;
inline constexpr int ERROR_UNZIPFILE = 12;

// Question ids: wParam of WMU_QUESTION and WMU_QUESTION_ANSWER.
inline constexpr int QUESTION_DELETEFILE = 1;
inline constexpr int QUESTION_CLOSEAPPLICATION = 2;
inline constexpr int QUESTION_REGISTERFILE = 3;
inline constexpr int ANSWER_YES = 0;
inline constexpr int ANSWER_NO = 1;

// "TASK_INSTALL" for 7; "Unkown task name:%d" for a number without a name.
std::string GetTaskName(int task);

// "THREAD_CANCEL" for 6; "Unkown thread action name:%d" for a value without a name.
std::string GetThreadActionName(int action);

// The process's log line for an error code: "ERROR: file <text> not found" and the like, with
// `text` in place of the "%s"; "No new version of <application> is found" for code 10 (pass the
// application name as `text`); empty for a code above 12 (no line is written).
std::string ErrorLogText(int code, std::string_view text);

// The language key stem of an error code ("IDS_ERROR_FILENOTFOUND"), to which "_TITLE",
// "_EXPLANATION" and "_MORE" are added; empty for a code above 12. Code 10 has only the stem's
// own text (IDS_ERROR_NONEWVERSION).
std::string_view ErrorTextKey(int code);

}  // namespace brelvo
