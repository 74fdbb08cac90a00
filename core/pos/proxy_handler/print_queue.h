// The print task: print pushes wait in a bounded queue and are handled one at a time, in order,
// by one task, so that a flood of them holds neither a task each nor the link's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "pkg/base/channel.h"
#include "pkg/base/log/logger.h"
#include "pkg/base/task_set.h"
#include "pkg/xnet/message.h"

namespace pos::core::proxy_handler {

// Print pushes that wait for the print task (the one it handles not counted); one more is
// refused.
inline constexpr size_t kPrintPushQueue = 64;
// When the queue ends, the pushes still waiting are handled for this long at most; the rest are
// dropped with a log line, so that a spooler that answers slowly cannot hold the end for long.
inline constexpr std::chrono::milliseconds kPrintStopGrace = std::chrono::seconds(10);

class PrintQueue {
 public:
  using Handle = std::function<void(log::Logger&, const xnet::Message&)>;

  // Starts the print task, which calls `handle` for every push put into the queue.
  explicit PrintQueue(Handle handle, size_t capacity = kPrintPushQueue,
                      std::chrono::milliseconds stop_grace = kPrintStopGrace);
  // Stop, then joins the task.
  ~PrintQueue();
  PrintQueue(const PrintQueue&) = delete;
  PrintQueue& operator=(const PrintQueue&) = delete;

  // Queues the push without waiting; when the queue is full (or ended) it is refused with the
  // log line "fault to print, err: ..." and false. `lg` must outlive the push's handling.
  bool Put(log::Logger& lg, xnet::MessagePtr msg);

  // Takes no more pushes; the waiting ones are still handled within the stop grace. Does not
  // wait for them.
  void Stop();

 private:
  struct Item {
    log::Logger* lg;
    xnet::MessagePtr msg;
  };
  void Work();

  Handle handle_;
  const size_t capacity_;
  const std::chrono::milliseconds stop_grace_;
  Channel<Item> items_;
  // Set when the queue ends: the end of the stop grace.
  std::atomic<std::chrono::steady_clock::time_point> stop_by_{
      std::chrono::steady_clock::time_point::max()};
  TaskSet task_;  // the print task
};

}  // namespace pos::core::proxy_handler
