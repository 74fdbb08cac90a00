// The entry point of Brelvo, the updater: the application object over the program's arguments,
// with the graphical interface wired in where a run needs it.
#include <string>
#include <vector>

#include "cmd/brelvo/interface_host.h"
#include "platform/signals.h"
#include "updater/core/dialogs.h"
#include "updater/process/updater_app.h"

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  brelvo::CUpdaterApp app(brelvo::JoinCommandLine(args));
  brelvo::cmd::InterfaceDialogs dialogs(argc, argv);
  brelvo::cmd::InterfaceProcessRunner runner(argc, argv);
  brelvo::SetUpdaterDialogs(&dialogs);
  app.SetProcessRunner(&runner);
  // -1 of the check-only mode reaches the parent as 255.
  return app.Run();
}
