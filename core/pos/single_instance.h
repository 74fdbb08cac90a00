// One worker per login session: the named mutex guard and the second worker's note.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::core {

// The name of the worker's guard.
inline constexpr const char* kMutexName = "pos_name";

// The releaser of the guard; closing it does nothing (the guard lasts until the process ends).
struct closer {
  Status Close() { return {}; }
};

// Takes the named mutex `name` for the rest of the process. Fails with the system error: its
// code is EEXIST when another process of the session holds the name.
Result<std::unique_ptr<closer>> CreateMutex(const std::string& name);

// The guard of Run. For the first worker: empties (or creates) lock.pid in the executable's folder
// and gives the releaser. For a second worker (the name is taken): writes a fresh note into the
// existing lock.pid and ends the process with status 0; fails when the folder cannot be found or
// lock.pid cannot be opened. Any other failure of the mutex is an error, not a second worker.
Result<std::unique_ptr<closer>> singleInstance(log::Logger& logger);

}  // namespace pos::core
