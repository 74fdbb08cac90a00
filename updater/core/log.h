// The updater's log file: UTF-16LE with a byte-order mark, CR LF lines, optionally stamped with the
// local time. Only the main run opens a file; without one every line is dropped.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_system.h"

namespace brelvo {

// "%02d:%02d:%02d:%03d" of the given time of day, such as "09:05:03:007".
std::string FormatTimeStamp(int hours, int minutes, int seconds, int milliseconds);

// The log singleton. Every method may be called from any thread: each line is built whole, then
// added under the log's lock in one piece, so lines of different threads never mix. Each line is
// written to the file at once, or, for a log opened with write-behind, by the log's own thread at
// most kWriteBehind after the first line not written yet (a burst of lines costs one write), and
// at once when kWriteBehindBytes of lines wait. Every write to the file ends at the end of a line,
// so a run that is killed leaves a log of whole lines. Writing never throws and a failed write is
// dropped; credentials of addresses in a line ("scheme://user:password@host") are masked before
// the line reaches the file.
class CLog {
 public:
  // How long a line of a write-behind log may wait for its flush.
  static constexpr std::chrono::milliseconds kWriteBehind{20};
  // How many bytes of lines a write-behind log holds at most before it writes them.
  static constexpr std::size_t kWriteBehindBytes = 1 << 16;

  // The one log, made without a file on the first call and kept until the process ends.
  static CLog& GetInstance();

  // Creates the file (an existing one is emptied), writes the byte-order mark FF FE and flushes;
  // sets the time-stamp switch. With `write_behind`, lines are flushed as the class comment says
  // (a process that is killed loses at most the last kWriteBehind of them). A file already open
  // is closed first. False when the file cannot be created; the log then stays closed.
  bool Open(const std::string& path, bool time_stamps, bool write_behind = false);

  // Flushes and closes the file; later lines are dropped. Closing a closed log does nothing.
  void Close();

  // Hands every line written so far to the file.
  void Flush();

  // Whether a file is open.
  bool IsOpen() const;

  // Switches the stamp and " => " in front of later lines on or off.
  void SetTimeStamps(bool on);

  // The current local time as "%02d:%02d:%02d:%03d".
  static std::string GetTimeStamp();

  // Writes the text (after the stamp and " => " when stamps are on) and CR LF. Line breaks inside
  // the text are written as given. Invalid UTF-8 bytes are written as U+FFFD.
  void WriteLine(std::string_view text);

  // Sees the bytes of every write to the file, before they are written (tests; null: none).
  static void SetWriteObserverForTests(std::function<void(std::string_view)> observer);

  // Formats with fmt ("{}" placeholders) and writes the result as WriteLine does.
  template <typename... Args>
  void WriteFormat(fmt::format_string<Args...> format, Args&&... args) {
    if (!IsOpen()) return;
    WriteLine(fmt::format(format, std::forward<Args>(args)...));
  }

  // Writes "CException occured: " and the exception's message, cut to 254 characters.
  void WriteException(const std::exception& e);

  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

 private:
  CLog() = default;
  ~CLog();

  // The write-behind thread's loop, and its stop (with mu_ held: it waits for the thread).
  void FlushBehind();
  void StopWriteBehind(std::unique_lock<std::mutex>& lock);
  // Writes the waiting lines to the file (with mu_ held).
  void WritePending();

  mutable std::mutex mu_;
  platform::File file_;        // written whole lines at a time; guarded by mu_
  bool write_behind_ = false;  // guarded by mu_
  std::string pending_;        // whole lines not written yet; guarded by mu_
  bool stopping_ = false;      // guarded by mu_
  std::condition_variable wake_;
  std::thread flusher_;
  std::atomic<bool> open_{false};
  std::atomic<bool> time_stamps_{false};
};

// The one log (CLog::GetInstance()), for code that writes to it often.
inline CLog& Log() { return CLog::GetInstance(); }

}  // namespace brelvo
