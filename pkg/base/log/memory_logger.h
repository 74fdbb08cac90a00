// A logger that keeps its entries in memory, for tests, and one that drops them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pkg/base/log/logger.h"

namespace pos::log {

class MemoryLogger : public Logger {
 public:
  struct Entry {
    Level level;
    std::string msg;
  };

  void Write(Level level, std::string_view msg, const std::source_location&) override {
    std::lock_guard lk(mu_);
    entries_.push_back({level, std::string(msg)});
  }

  std::vector<Entry> Entries() const {
    std::lock_guard lk(mu_);
    return entries_;
  }

  // True when some entry's message contains `part`.
  bool Contains(std::string_view part) const {
    std::lock_guard lk(mu_);
    for (const auto& e : entries_) {
      if (e.msg.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_
};

class NullLogger : public Logger {
 public:
  void Write(Level, std::string_view, const std::source_location&) override {}
  bool Enabled(Level) const override { return false; }
};

}  // namespace pos::log
