// The entry point of Brelvo, the updater: the application object over the program's arguments,
// given the graphical interface's dialogs and process runner, which make windows where a run
// needs them.
#include <string>
#include <vector>

#include "cmd/brelvo/interface_host.h"
#include "platform/registry_store.h"
#include "platform/signals.h"
#include "updater/process/updater_app.h"

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  brelvo::cmd::InterfaceDialogs dialogs(argc, argv);
  brelvo::cmd::InterfaceProcessRunner runner(argc, argv);
  brelvo::CUpdaterApp app(
      brelvo::JoinCommandLine(args),
      {.dialogs = &dialogs, .runner = &runner, .registry = &platform::RegistryStore::Default()});
  // -1 of the check-only mode reaches the parent as 255.
  return app.Run();
}
