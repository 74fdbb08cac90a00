// A task group: runs functions on tasks of their own and keeps the first error.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/once.h"

namespace pos::errgroup {

// The most of a stack trace that a recovered failure carries.
inline constexpr size_t kMaxStackBytes = 64 * 1024;

class Group {
 public:
  using Func = std::function<Status(const Context&)>;

  // A group whose functions get a background context and that cancels nothing.
  Group() = default;
  // A group whose functions get `ctx`; `cancel`, when set, is called at the first error and at
  // the end of Wait.
  explicit Group(Context ctx, Context::CancelFunc cancel = {})
      : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  // Waits for the functions still running.
  ~Group();

  // Starts `fn` on a task of its own. An exception escaping `fn` becomes its error:
  // "errgroup: panic recovered: <what>\n<stack trace>".
  void Go(Func fn);

  // Waits for every started function and gives the first error that one of them reported
  // (the one that finished first). A group is used once: Go is not called after Wait.
  Status Wait();

 private:
  void Do(const Func& fn);

  std::optional<Context> ctx_;
  Context::CancelFunc cancel_;
  Once err_once_;
  std::mutex mu_;
  std::optional<Error> err_;         // written under err_once_, read after the joins
  std::vector<std::jthread> tasks_;  // guarded by mu_
};

}  // namespace pos::errgroup
