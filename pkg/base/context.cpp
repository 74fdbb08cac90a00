/*
 * Keeps a tree of shared states in which parents and children point at each other weakly, so a
 * state lives as long as some Context or running operation holds it. NewChild links a state to its
 * parent and settles its deadline. CancelState ends a state and then its descendants; it is
 * reached from a cancel function, from the timer thread or from NewChild when the child is already
 * over. Each state has its own mutex, which is released before callbacks run or children are
 * ended.
 */
#include "pkg/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace pos {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                                    // guarded by mu
  std::optional<Error> err;                             // guarded by mu
  std::optional<Clock::time_point> deadline;            // fixed at creation
  uint64_t next_id = 1;                                 // guarded by mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu
  std::map<uint64_t, std::weak_ptr<State>> children;    // guarded by mu
  std::weak_ptr<State> parent;
  uint64_t key_in_parent = 0;
  bool cancellable = true;

  // Unlinks the state from its parent, so a long-lived parent does not collect entries for dead
  // children. The locked pointer keeps the parent alive while its mutex is held.
  ~State() {
    if (auto p = parent.lock()) {
      std::lock_guard lk(p->mu);
      p->children.erase(key_in_parent);
    }
  }
};

namespace {

// The first call wins: it sets the error, and later calls return at the done check. Callbacks and
// children are moved out under the lock and used after it, so a callback may query this same
// context without deadlock. Callbacks run in order of registration, before the children end.
void CancelState(const std::shared_ptr<Context::State>& s, const Error& err) {
  std::map<uint64_t, std::function<void()>> callbacks;
  std::map<uint64_t, std::weak_ptr<Context::State>> children;
  {
    std::lock_guard lk(s->mu);
    if (s->done) return;
    s->done = true;
    s->err = err;
    callbacks.swap(s->callbacks);
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
  for (auto& [id, w] : children) {
    if (auto c = w.lock()) CancelState(c, err);
  }
}

// One process-wide thread ends contexts whose deadline has passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Context::Clock::time_point at, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lk(mu_);
      queue_.push(Entry{at, std::move(s)});
    }
    cv_.notify_one();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    Context::Clock::time_point at;
    std::weak_ptr<Context::State> state;
    // Reversed order for the priority queue, which puts the earliest deadline on top.
    bool operator>(const Entry& o) const { return at > o.at; }
  };

  DeadlineTimer() : thread_([this] { Loop(); }) {}

  void Loop() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto at = queue_.top().at;
      if (Context::Clock::now() < at) {
        // Add wakes this wait too, and the loop then reads the top again, so a newly added earlier
        // deadline is not overslept.
        cv_.wait_until(lk, at);
        continue;
      }
      auto w = queue_.top().state;
      queue_.pop();
      // CancelState runs callbacks, and one that creates a context with a deadline calls Add,
      // which takes mu_. An entry whose context is already gone stays queued until its time and is
      // then dropped.
      lk.unlock();
      if (auto s = w.lock()) CancelState(s, ErrDeadlineExceeded);
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;  // guarded by mu_
  bool stop_ = false;                                                     // guarded by mu_
  // Declared last, so the mutex, the queue and the stop flag exist before Loop starts using them.
  std::thread thread_;
};

// The earlier deadline wins: under a parent with 10 s left, a child asking for 1 h gets the
// parent's deadline, and one asking for 1 s gets its own.
std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         std::optional<Context::Clock::time_point> deadline) {
  auto child = std::make_shared<Context::State>();
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  if (parent->cancellable) {
    // The done check and the linking share one lock. If the parent could end between them, the
    // child would miss the cancellation.
    std::unique_lock lk(parent->mu);
    if (parent->done) {
      Error err = *parent->err;
      lk.unlock();
      CancelState(child, err);
      return child;
    }
    child->parent = parent;
    child->key_in_parent = parent->next_id++;
    parent->children.emplace(child->key_in_parent, child);
  }
  if (child->deadline) {
    if (Context::Clock::now() >= *child->deadline) {
      CancelState(child, ErrDeadlineExceeded);
    } else {
      DeadlineTimer::Get().Add(*child->deadline, child);
    }
  }
  return child;
}

// Holds the state weakly, so a kept cancel function does not keep the context alive, and calling
// it after the state is gone does nothing.
Context::CancelFunc MakeCancel(const std::shared_ptr<Context::State>& s) {
  std::weak_ptr<Context::State> w = s;
  return [w] {
    if (auto st = w.lock()) CancelState(st, ErrCanceled);
  };
}

}  // namespace

Context Context::Background() {
  // Never destroyed: workers of other process-wide objects still ask for it while they end at
  // exit, after the statics made later than theirs are gone.
  static const std::shared_ptr<State>* const root = new std::shared_ptr<State>([] {
    auto s = std::make_shared<State>();
    // Makes NewChild skip the linking, so the root gathers no children.
    s->cancellable = false;
    return s;
  }());
  return Context(*root);
}

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent) {
  auto s = NewChild(parent.state_, std::nullopt);
  return {Context(s), MakeCancel(s)};
}

std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent,
                                                     Context::Clock::time_point deadline) {
  auto s = NewChild(parent.state_, deadline);
  return {Context(s), MakeCancel(s)};
}

std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent,
                                                    Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

bool Context::Done() const {
  std::lock_guard lk(state_->mu);
  return state_->done;
}

bool Context::Cancellable() const { return state_->cancellable; }

std::optional<Error> Context::Err() const {
  std::lock_guard lk(state_->mu);
  return state_->err;
}

// Needs no lock, because NewChild sets the deadline before the state is shared.
std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

void Context::Wait() const {
  std::unique_lock lk(state_->mu);
  state_->cv.wait(lk, [&] { return state_->done; });
}

bool Context::WaitFor(Clock::duration limit) const { return WaitUntil(Clock::now() + limit); }

bool Context::WaitUntil(Clock::time_point until) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_until(lk, until, [&] { return state_->done; });
}

// Checking and storing under one lock means the callback is either stored before the end or run
// here. Stored ids start at 1, so the 0 returned for a callback already run matches nothing in
// RemoveOnDone.
uint64_t Context::OnDone(std::function<void()> fn) const {
  std::unique_lock lk(state_->mu);
  if (state_->done) {
    lk.unlock();
    fn();
    return 0;
  }
  uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return id;
}

// Once the context has begun to end, its callbacks are already taken out, so this neither stops
// nor waits for one that is running. What a callback captures must outlive that run.
void Context::RemoveOnDone(uint64_t id) const {
  std::lock_guard lk(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace pos
