// Exit statuses that programs of the station agree on.
#pragma once

namespace platform {

// The worker's request to its supervisor to be started again. A POSIX exit status keeps only 8
// bits, so the Windows code 0xe0000001 would arrive as 1 and collide with a failure; 0xE0 (224)
// keeps the code's top byte and is none of the statuses the programs otherwise end with (0, 1,
// 2 for a command-line error), nor what a shell reports for a program it cannot start (126, 127)
// or one ended by a signal (128 + the signal's number), nor exit(-1) (255).
inline constexpr int kRestartExitStatus = 0xE0;

}  // namespace platform
