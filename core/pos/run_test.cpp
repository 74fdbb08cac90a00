#include "core/pos/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/pos/common/restart.h"
#include "core/pos/config/config.h"
#include "core/pos/stop_event.h"
#include "pkg/dirs.h"
#include "platform/exit_status.h"
#include "platform/signals.h"

namespace pos::core {
namespace {

using namespace std::chrono_literals;

// The worker asked for a restart ends with the restart status once its application has ended.
// It needs the desktop runtime beside the test program; the installed-folder tests cover it too.
TEST(RunDeathTest, RestartRequestEndsWithTheRestartStatus) {
  if (!std::filesystem::exists(std::filesystem::path(baseDir()) /
                               "vendor/electron-windows-amd64/electron")) {
    GTEST_SKIP() << "no desktop runtime beside the test program";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("XDG_SESSION_ID", ("run-test-" + std::to_string(::getpid())).c_str(), 1);
        platform::BlockStopSignals();
        config::LoadConf();
        common::RestartFlag = true;
        std::jthread stopper([] {
          while (!SignalStopEvent()) std::this_thread::sleep_for(20ms);
        });
        (void)pos::core::Run(Services{});
        std::_Exit(3);  // Run must not return
      },
      ::testing::ExitedWithCode(platform::kRestartExitStatus), "");
}

}  // namespace
}  // namespace pos::core
