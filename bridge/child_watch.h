// Watching a started runtime process until it ends: its output logged line by line, its group
// ended when the engine stops. The watch sleeps on the events themselves (the process's end, its
// pipes, the stop), never on a timer that looks again.
#pragma once

#include <chrono>
#include <optional>

#include "bridge/line_logger.h"
#include "pkg/base/context.h"
#include "platform/process.h"

namespace bridge {

// Blocks until the child `pid` has ended and reaps it; gives how it ended (none when the wait
// failed). Meanwhile `out_fd` and `err_fd` (read ends of its pipes, -1 for none) feed `out` and
// `err`; they are closed at the end. When `stop` ends first, the child's group is sent a
// termination signal and, `grace` later, killed. Whatever is left of the group is killed once
// the child has ended.
std::optional<platform::ExitStatus> WatchChild(const pos::Context& stop, int pid, int out_fd,
                                               int err_fd, LineLogger& out, LineLogger& err,
                                               std::chrono::milliseconds grace);

}  // namespace bridge
