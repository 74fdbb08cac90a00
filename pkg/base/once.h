// A once-guard: the first call of Do runs the function; calls made meanwhile wait for it to end,
// later calls return at once.
#pragma once

#include <mutex>

namespace pos {

class Once {
 public:
  template <class F>
  void Do(F&& f) {
    std::call_once(flag_, std::forward<F>(f));
  }

 private:
  std::once_flag flag_;
};

}  // namespace pos
