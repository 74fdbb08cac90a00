// Log lines into a rotating file from many threads without making them queue for the file: a
// caller adds its line and, when nobody is writing, writes what has gathered itself; a caller
// that finds a write going on leaves its line to it. Lines that come while a caller writes are
// written by the writer's own thread (made on first need), which then stays the writer while
// lines keep coming: it writes what came within each kLinger in one batch, so that busy callers
// neither write nor wake anyone. One caller alone has its line in the file when Write returns;
// under load a line reaches the file within about kLinger.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/base/error.h"
#include "pkg/base/log/filelog/rotating_file.h"

namespace pos::log::filelog {

class LineWriter {
 public:
  // `on_error` gets the failure of a write (of one or more lines), on the thread that wrote.
  LineWriter(std::unique_ptr<RotatingFile> file, std::function<void(const Error&)> on_error);
  // Writes what is left and ends the writer's thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Adds one whole line (with its line ending). A caller that would take the lines waiting for
  // the file past kMaxPending bytes waits until they are written.
  void Write(std::string_view line);
  // Returns once every line added before the call is in the file (or failed).
  void Flush();

  // Bytes of lines in one write to the file, at most, and never more than the file's size
  // limit (a longer line goes alone).
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kMaxPending = 4 * 1024 * 1024;
  // How long the writer's thread waits for more lines before it gives the writing back.
  static constexpr std::chrono::milliseconds kLinger{1};

 private:
  enum class Writer { kNone, kCaller, kThread };

  // Writes the pending lines once: takes them with `lk` held, writes them without it.
  void WriteBatch(std::unique_lock<std::mutex>& lk);
  void WriteChunks();
  void Run();

  std::unique_ptr<RotatingFile> file_;
  std::function<void(const Error&)> on_error_;
  std::mutex mu_;
  std::condition_variable changed_;  // a batch was taken or written
  std::condition_variable turn_;     // the thread's turn came, or its end
  std::string pending_;              // guarded by mu_: lines one after the other
  std::vector<size_t> ends_;         // guarded by mu_: where each line of pending_ ends
  uint64_t added_ = 0;               // guarded by mu_: lines added so far
  uint64_t written_ = 0;             // guarded by mu_: lines written (or failed) so far
  Writer writer_ = Writer::kNone;    // guarded by mu_; kNone only while nothing is pending
  bool stop_ = false;                // guarded by mu_
  std::thread thread_;               // guarded by mu_; made on first need
  // The writer's own: the batch being written (kept for their capacity).
  std::string batch_;
  std::vector<size_t> batch_ends_;
};

}  // namespace pos::log::filelog
