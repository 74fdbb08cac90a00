// The system restart that Windows programs ask for with ExitWindowsEx: here the command of the
// build's settings, started without a shell. Tests replace it with a hook.
#pragma once

#include <functional>

namespace platform {

// Asks the system to restart: the hook when one is set, else the build's restart command
// (CORVANE_RESTART_COMMAND, "systemctl reboot" by default) started and not waited for. False when
// it could not be asked.
bool RequestSystemRestart();

// Replaces the restart (tests); null puts the command back.
void SetSystemRestartHook(std::function<bool()> hook);

}  // namespace platform
