// install_runner APP_NAME APP_FOLDER DESCRIPTION: an updater process cut down to one
// installation, for the test that kills an updater in the middle of it. Sets up the updater's
// paths for the application (version 1.0), reads the description and runs CInstall to its end.
// Exit status 0 when the installation completed, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/registry_store.h"
#include "updater/core/paths.h"
#include "updater/core/thread_messages.h"
#include "updater/update/install_task.h"
#include "updater/update/task_test_support.h"
#include "updater/update/update_info.h"

int main(int argc, char** argv) {
  using namespace brelvo;
  if (argc != 4) return 2;
  CPaths& paths = CPaths::GetInstance();
  if (!paths.InitSystemPaths() ||
      !paths.InitUpdatePaths(argv[1], "1.0", std::string(argv[2]) + "/app", argv[3])) {
    return 1;
  }
  if (!CUpdateInfo::GetInstance().ParseUpdateFile(argv[3])) return 1;
  testing::MessageCollector owner;
  // The registry store of the test that runs this program, beside its application folder.
  platform::RegistryStore registry(std::string(argv[2]) + "/registry");
  CInstall install(registry);
  install.Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner.ThreadId()));
  install.Post(WMU_THREAD_ACTION, THREAD_START);
  install.Start();
  auto done = owner.WaitFor(WMU_TASK_COMPLETE, std::chrono::minutes(5));
  install.Wait();
  return done ? 0 : 1;
}
