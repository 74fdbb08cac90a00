// A push queue: pushes of one kind wait in a bounded queue and are handled one at a time, in
// order, by one task, so that a flood of them holds neither a task each nor the link's thread.
// A push that finds the queue full is refused; the refusals are counted in a log line written at
// most once a refusal interval.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/base/channel.h"
#include "pkg/base/log/logger.h"
#include "pkg/base/task_set.h"
#include "pkg/xnet/message.h"

namespace pos::core::proxy_handler {

// When the queue ends, the pushes still waiting are handled for this long at most; the rest are
// dropped with a log line, so that a handler that answers slowly cannot hold the end for long.
inline constexpr std::chrono::milliseconds kPushStopGrace = std::chrono::seconds(10);
// Refusals of a full queue are logged at most once in this interval, each line counting them.
inline constexpr std::chrono::milliseconds kRefusalLogInterval = std::chrono::seconds(1);

// The queue's texts. A full queue logs "<full>, refused pushes: N (M in all)": N refused since
// the last such line, M since the start. A push that comes after Stop logs "<stopped>, push <id>
// refused", one left after the stop grace "<stopped>, push <id> dropped"; all at error level.
struct PushQueueTexts {
  std::string full;     // e.g. "push queue full (64 pushes wait)"
  std::string stopped;  // e.g. "push queue stopped"
};

struct PushQueueOptions {
  size_t capacity = 64;  // pushes that wait (the one being handled not counted)
  std::chrono::milliseconds stop_grace = kPushStopGrace;
  std::chrono::milliseconds refusal_interval = kRefusalLogInterval;
};

class PushQueue {
 public:
  using Handle = std::function<void(log::Logger&, const xnet::Message&)>;

  // Starts the queue's task, which calls `handle` for every push put into the queue.
  PushQueue(Handle handle, PushQueueTexts texts, PushQueueOptions options = {});
  // Stop, then joins the task; refusals not yet logged are logged then.
  ~PushQueue();
  PushQueue(const PushQueue&) = delete;
  PushQueue& operator=(const PushQueue&) = delete;

  // Queues the push without waiting; false when the queue is full or ended, which is counted
  // and logged as above. `lg` must outlive the push's handling; refusals are logged to the
  // logger of the last refused push.
  [[nodiscard]] bool Put(log::Logger& lg, xnet::MessagePtr msg);

  // Takes no more pushes; the waiting ones are still handled within the stop grace. Does not
  // wait for them.
  void Stop();

  size_t Capacity() const { return options_.capacity; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    log::Logger* lg;
    xnet::MessagePtr msg;
  };
  void Work();
  // Logs the refusals counted since the last line when the interval has passed since it (or
  // with `now_anyway`); gives when the next line may be written while refusals wait, else none.
  std::optional<Clock::time_point> LogRefusals(bool now_anyway);

  Handle handle_;
  const PushQueueTexts texts_;
  const PushQueueOptions options_;
  Channel<Item> items_;
  // Set when the queue ends: the end of the stop grace.
  std::atomic<Clock::time_point> stop_by_{Clock::time_point::max()};

  std::mutex refused_mu_;
  log::Logger* refused_lg_ = nullptr;           // guarded by refused_mu_
  uint64_t refused_ = 0;                        // guarded by refused_mu_; not yet logged
  uint64_t refused_all_ = 0;                    // guarded by refused_mu_
  std::optional<Clock::time_point> last_line_;  // guarded by refused_mu_

  TaskSet task_;  // the queue's task
};

}  // namespace pos::core::proxy_handler
