// Logs what a process writes to one of its output streams, one debug entry per line.
#pragma once

#include <mutex>
#include <string>

#include "pkg/base/log/logger.h"

namespace bridge {

class LineLogger {
 public:
  // `label` is "Stdout" or "Stderr": lines are logged as "<label> says: <line>".
  LineLogger(pos::log::Logger* l, std::string label) : l_(l), label_(std::move(label)) {}
  // Cuts `data` at every "\n" and logs each complete line without it.
  void Write(std::string_view data);
  // Logs the unfinished last piece, once.
  void Close();

 private:
  pos::log::Logger* l_;
  std::string label_;
  std::mutex mu_;
  std::string buf_;  // guarded by mu_
};

}  // namespace bridge
