// The worker's life from its logger to its exit.
#pragma once

#include "core/pos/task/version_task.h"
#include "pkg/base/error.h"

namespace pos::core {

// What the worker's entry point builds for the worker: the services that its parts use.
struct Services {
  task::CheckDeps release_check;  // the program's folder, the proxy link, the updater's start
};

// Builds the logger, takes the single-instance guard, creates the stop event, builds and runs the
// application until it ends. Ends the process itself for a second worker (status 0), a server
// failure (status 1) and a restart request (platform::kRestartExitStatus). Gives the error that
// ended the start-up or the application otherwise. LoadConf must have run first.
Status Run(Services services);

}  // namespace pos::core
