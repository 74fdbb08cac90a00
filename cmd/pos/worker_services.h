// The services that the worker's parts use, built by the program for the worker's run.
#pragma once

#include "core/pos/run.h"

namespace pos::cmd {

// The release check works on the program's folder (GetExecDir), asks the proxy service through
// the process's proxy client (DefaultProxyClient: "client not found" before the first login) and
// ends and starts the updater in <program's folder>/update.
core::Services WorkerServices();

}  // namespace pos::cmd
