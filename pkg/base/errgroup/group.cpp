/*
 * Runs each function on its own thread through Do, which turns exceptions into error results and
 * records the first failure. Wait joins the threads before it reads that failure, so the read
 * needs no lock.
 */
#include "pkg/base/errgroup/group.h"

#include <exception>
#include <string>

#include "platform/stacktrace.h"

namespace pos::errgroup {

namespace {

Error Recovered(const std::string& what) {
  return Error(fmt::format("errgroup: panic recovered: {}\n{}", what,
                           platform::CurrentStack(kMaxStackBytes)));
}

}  // namespace

// After Wait the list is empty and nothing is left to join.
Group::~Group() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lk(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.join();
}

void Group::Go(Func fn) {
  std::lock_guard lk(mu_);
  tasks_.emplace_back([this, fn = std::move(fn)] { Do(fn); });
}

void Group::Do(const Func& fn) {
  Context ctx = ctx_ ? *ctx_ : Context::Background();
  Status result;
  try {
    result = fn(ctx);
  } catch (const std::exception& e) {
    result = Fail(Recovered(e.what()));
  } catch (const Error& e) {
    result = Fail(Recovered(e.Text()));
  } catch (const std::string& s) {
    result = Fail(Recovered(s));
  } catch (const char* s) {
    result = Fail(Recovered(s));
  } catch (...) {
    result = Fail(Recovered("unknown exception"));
  }
  if (!result) {
    // The cancel may make other functions fail in turn; their errors arrive after this one and are
    // dropped.
    err_once_.Do([&] {
      err_ = result.error();
      if (cancel_) cancel_();
    });
  }
}

Status Group::Wait() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lk(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.join();
  // Also ends the group's context when every function succeeded.
  if (cancel_) cancel_();
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace pos::errgroup
