/*
 * Runs each function on its own thread and lists the thread until it is joined. A task raises a
 * shared flag as its last step, by which a later Go finds and joins it; Join takes whatever is
 * left.
 */
#include "pkg/base/task_set.h"

namespace pos {

void TaskSet::Go(std::function<void()> fn) {
  std::list<Task> done;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(mu_);
    for (auto it = running_.begin(); it != running_.end();) {
      auto next = std::next(it);
      if (it->done->load()) done.splice(done.end(), running_, it);
      it = next;
    }
    running_.push_back(Task{std::thread([flag, fn = std::move(fn)] {
                              fn();
                              flag->store(true);
                            }),
                            flag});
  }
  // Joined outside the lock, so other callers of Go are not held up.
  for (auto& d : done) d.t.join();
}

void TaskSet::Join() {
  // Repeats because a task may call Go while earlier ones are being joined.
  while (true) {
    std::list<Task> all;
    {
      std::lock_guard lk(mu_);
      if (running_.empty()) return;
      all.splice(all.end(), running_);
    }
    for (auto& t : all) t.t.join();
  }
}

}  // namespace pos
