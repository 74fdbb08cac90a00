#include "core/pos/logger.h"

#include <atomic>

#include "core/pos/config/config.h"
#include "pkg/log/memory_logger.h"

namespace pos::core {

namespace {

log::NullLogger null_logger;
std::unique_ptr<log::Logger> worker_logger;  // set once, before the worker's tasks
std::atomic<log::Logger*> current{&null_logger};

}  // namespace

log::Logger& l() { return *current.load(std::memory_order_acquire); }

void SetLogger(std::unique_ptr<log::Logger> logger) {
  worker_logger = std::move(logger);
  current.store(worker_logger ? worker_logger.get() : &null_logger, std::memory_order_release);
}

Result<std::unique_ptr<log::filelog::FileLogger>> newLogger() {
  return log::filelog::NewLogger(config::conf().logger);
}

}  // namespace pos::core
