// The worker's logger `l`, shared by all of core/pos.
#pragma once

#include <memory>

#include "pkg/base/error.h"
#include "pkg/base/log/filelog/file_logger.h"
#include "pkg/base/log/logger.h"

namespace pos::core {

// The worker's logger; a logger that drops everything until SetLogger was called.
log::Logger& l();

// Keeps `logger` as the worker's logger for the rest of the process. Called once by Run.
void SetLogger(std::unique_ptr<log::Logger> logger);

// The worker's logger built from the `logger` section of the configuration read by LoadConf.
Result<std::unique_ptr<log::filelog::FileLogger>> newLogger();

}  // namespace pos::core
