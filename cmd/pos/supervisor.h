// The supervisor: runs the worker and starts it again when it asks for a restart.
#pragma once

#include <string>
#include <vector>

namespace pos::cmd {

// Runs `program` with "-w", "true" and `args` in the folder `dir`, with null standard streams and
// the inherited environment, and waits for it; starts it again while it ends with
// platform::kRestartExitStatus. Any other end, a failed start included, ends the supervision.
// A stop signal (SIGINT, SIGTERM, SIGQUIT, SIGHUP) to the supervisor is passed on to the running
// worker (SIGINT as SIGINT, the others as SIGTERM) and ends the supervision once that worker has
// ended, whatever its status; a signal between two workers starts no further one. The stop
// signals are blocked in the calling thread; threads started before must block them too.
// A worker ended by a signal leaves one error entry naming the signal in the worker's log file
// (as conf.yml in `dir` names it); nothing reaches the console. Gives the number of workers
// started.
int superviseWorker(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir);

}  // namespace pos::cmd
