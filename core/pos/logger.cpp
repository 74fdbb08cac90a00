#include "core/pos/logger.h"

#include <atomic>

#include "core/pos/config/config.h"
#include "pkg/base/log/memory_logger.h"

namespace pos::core {

namespace {

// Both loggers live as long as the process: tasks may still log while static objects are
// destroyed at exit, so neither is destroyed then.
log::Logger& NullSink() {
  static auto* null = new log::NullLogger;
  return *null;
}
std::unique_ptr<log::Logger>& WorkerLogger() {
  static auto* slot = new std::unique_ptr<log::Logger>;
  return *slot;
}
std::atomic<log::Logger*> current{nullptr};  // none: NullSink()

}  // namespace

log::Logger& l() {
  log::Logger* lg = current.load(std::memory_order_acquire);
  return lg ? *lg : NullSink();
}

void SetLogger(std::unique_ptr<log::Logger> logger) {
  auto& slot = WorkerLogger();
  current.store(logger.get(), std::memory_order_release);
  slot = std::move(logger);
}

Result<std::unique_ptr<log::filelog::FileLogger>> newLogger() {
  return log::filelog::NewLogger(config::conf().logger);
}

}  // namespace pos::core
