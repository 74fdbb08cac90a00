// Test support: an environment variable set for the life of an object, such as XDG_STATE_HOME
// pointing the updater's temporary folder at a test's own folder.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace platform {

// Sets `name` to `value` (or, with none, removes it) and puts the earlier value, or its absence,
// back when destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    Put(value);
  }
  ~ScopedEnv() { Put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Put(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace platform
