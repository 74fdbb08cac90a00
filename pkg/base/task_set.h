// A set of tasks (threads) that are all joined: finished ones as new ones start, the rest on Join.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pos {

class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { Join(); }

  // Runs `fn` on a new thread. Threads that have finished meanwhile are joined here.
  void Go(std::function<void()> fn);
  // Joins every thread; must not be called from one of them.
  void Join();

 private:
  struct Task {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> running_;  // guarded by mu_
};

}  // namespace pos
