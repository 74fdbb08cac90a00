// Test helpers of the task threads: an owner thread that records what it receives, with a
// window of its own for owners that are windows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "updater/core/message_thread.h"

namespace brelvo::testing {

// One received message, with its text payload copied out.
struct Received {
  std::uint32_t message = 0;
  std::int64_t wparam = 0;
  std::int64_t lparam = 0;
  std::string text;
  bool to_window = false;
  std::any data;
};

// Records every message posted to it (and to its window, made on its thread). An optional
// reaction runs on the collector's thread for each message (an owner that answers questions).
class MessageCollector : public MessageThread {
 public:
  using Reaction = std::function<void(const ThreadMessage&)>;

  explicit MessageCollector(bool with_window = false) : with_window_(with_window) {
    Start();
    if (with_window_) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return window_id_ != 0; });
    }
  }
  ~MessageCollector() override {
    PostQuit();
    Wait();
  }

  TargetId WindowId() const { return window_id_; }
  void SetReaction(Reaction reaction) {
    std::lock_guard lock(mu_);
    reaction_ = std::move(reaction);
  }

  // Waits until a message of that number arrived (counting from the first); the message.
  std::optional<Received> WaitFor(std::uint32_t message,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    std::optional<Received> found;
    cv_.wait_for(lock, limit, [&] {
      for (const Received& r : received_) {
        if (r.message == message) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until `pred` holds for the messages received so far.
  bool WaitUntil(std::function<bool(const std::vector<Received>&)> pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(received_); });
  }

  // Polls `condition` until it holds or the limit has passed.
  static bool WaitForCondition(const std::function<bool()>& condition,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::vector<Received> All() {
    std::lock_guard lock(mu_);
    return received_;
  }

  // The messages of one number in arrival order.
  std::vector<Received> Of(std::uint32_t message) {
    std::vector<Received> out;
    for (const Received& r : All()) {
      if (r.message == message) out.push_back(r);
    }
    return out;
  }

 protected:
  bool InitInstance() override {
    if (with_window_) {
      window_ = std::make_unique<Window>(this);
      std::lock_guard lock(mu_);
      window_id_ = window_->WindowId();
      cv_.notify_all();
    }
    return true;
  }
  int ExitInstance() override {
    window_.reset();
    return 0;
  }
  void OnMessage(const ThreadMessage& m) override { Record(m, false); }

 private:
  class Window : public MessageWindow {
   public:
    explicit Window(MessageCollector* owner) : owner_(owner) {}
    void OnWindowMessage(const ThreadMessage& m) override { owner_->Record(m, true); }

   private:
    MessageCollector* owner_;
  };

  void Record(const ThreadMessage& m, bool to_window) {
    Reaction reaction;
    {
      std::lock_guard lock(mu_);
      received_.push_back(Received{m.message, m.wparam, m.lparam, m.Text(), to_window, m.data});
      reaction = reaction_;
    }
    cv_.notify_all();
    if (reaction) reaction(m);
  }

  bool with_window_;
  std::unique_ptr<Window> window_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> received_;  // guarded by mu_
  Reaction reaction_;               // guarded by mu_
  TargetId window_id_ = 0;          // guarded by mu_ until set
};

// A thread with a loop of its own that runs one piece of work, as a task runs one of its steps:
// what asks for a prompt (prompt.h) must run on such a thread. The work starts at once; the end
// of the object waits for it (up to a minute) before it ends the thread, whose quit would end a
// wait for an answer.
class WorkThread : public MessageThread {
 public:
  explicit WorkThread(std::function<void()> work) : work_(std::move(work)) {
    Post(kRun);
    Start();
  }
  ~WorkThread() override {
    MessageCollector::WaitForCondition([this] { return Done(); }, std::chrono::minutes(1));
    PostQuit();
    Wait();
  }
  // Whether the work has run to its end.
  bool Done() const { return done_.load(); }

 protected:
  void OnMessage(const ThreadMessage& m) override {
    if (m.message != kRun) return;
    work_();
    done_ = true;
  }

 private:
  static constexpr std::uint32_t kRun = 0x8000 + 99;
  std::function<void()> work_;
  std::atomic<bool> done_{false};
};

}  // namespace brelvo::testing
