#include "updater/core/service_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/encoding.h"
#include "platform/file_test_support.h"
#include "updater/core/log.h"

namespace brelvo {
namespace {

using platform::FileBytes;

namespace fs = std::filesystem;

// Collects the log lines written during the test.
class ServiceWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = fs::temp_directory_path() / ("service_" + std::to_string(getpid()) + ".log");
    ASSERT_TRUE(CLog::GetInstance().Open(log_.string(), false));
  }
  void TearDown() override {
    CLog::GetInstance().Close();
    fs::remove(log_);
  }
  std::string Lines() {
    CLog::GetInstance().Close();
    return *platform::ToUtf8(FileBytes(log_).substr(2), "UTF-16LE");
  }
  fs::path log_;
  ScriptedServiceManager fake_;
};

TEST_F(ServiceWaitTest, ReachesTheStateThenDone) {
  fake_.Script("spooler", {kServiceStopPending, kServiceStopPending, kServiceStopped});
  EXPECT_TRUE(StopService(nullptr, "spooler", fake_));
  EXPECT_TRUE(WaitForServiceStatus(nullptr, "spooler", kServiceStopped, 5000, 1, fake_,
                                   std::chrono::milliseconds(1)));
  EXPECT_EQ(fake_.StopRequests(), std::vector<std::string>{"spooler"});
  EXPECT_EQ(Lines(),
            "WaitForServiceStatus: spooler to SERVICE_STOPPED (now is SERVICE_STOP_PENDING)\r\n"
            "WaitForServiceStatus: spooler to SERVICE_STOPPED (now is SERVICE_STOP_PENDING)\r\n"
            "WaitForServiceStatus: spooler to SERVICE_STOPPED (now is SERVICE_STOPPED)\r\n"
            "WaitForServiceStatus: spooler to SERVICE_STOPPED DONE\r\n");
}

TEST_F(ServiceWaitTest, GivesUpAfterTheTimeOut) {
  fake_.Script("stubborn", {kServiceRunning});
  // 50 ms with a poll of 10: the sixth poll is the first whose elapsed time exceeds the time-out.
  EXPECT_FALSE(WaitForServiceStatus(nullptr, "stubborn", kServiceStopped, 50, 10, fake_));
  EXPECT_EQ(fake_.QueryCount(), 6);
  std::string lines = Lines();
  EXPECT_TRUE(
      lines.ends_with("(now is SERVICE_RUNNING)\r\nWaitForServiceStatus: stubborn to "
                      "SERVICE_STOPPED ERROR_TIMEOUT\r\n"))
      << lines;
}

TEST_F(ServiceWaitTest, MissingServicesAndOddStates) {
  EXPECT_FALSE(StopService(nullptr, "nosuch", fake_));
  EXPECT_FALSE(WaitForServiceStatus(nullptr, "nosuch", kServiceStopped, 100, 1, fake_));
  const std::string remote = "\\\\other";
  fake_.Script("odd", {9, kServiceStopped});
  EXPECT_FALSE(StopService(&remote, "odd", fake_)) << "no remote service control here";
  EXPECT_FALSE(WaitForServiceStatus(nullptr, "odd", kServiceStopped, 0, 1, fake_));
  EXPECT_EQ(Lines(),
            "WaitForServiceStatus: odd to SERVICE_STOPPED (now is Unkown service status name:9)\r\n"
            "WaitForServiceStatus: odd to SERVICE_STOPPED ERROR_TIMEOUT\r\n");
}

TEST(Systemctl, NamesFollowTheOptionEnd) {
  fs::path dir = fs::temp_directory_path() / ("systemctl_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path fake = dir / "systemctl";
  std::ofstream(fake) << "#!/bin/sh\n"
                      << "printf '%s\\n' \"$@\" >> '" << (dir / "calls").string() << "'\n"
                      << "case \"$*\" in *missing*) echo LoadState=not-found; "
                      << "echo ActiveState=inactive;; *) echo LoadState=loaded; "
                      << "echo ActiveState=deactivating;; esac\n";
  fs::permissions(fake, fs::perms::owner_all);
  SystemctlServiceManager manager(fake.string());
  EXPECT_EQ(manager.QueryState("--now; reboot"), kServiceStopPending);
  EXPECT_EQ(manager.QueryState("missing"), std::nullopt);
  EXPECT_TRUE(manager.RequestStop("db"));
  EXPECT_EQ(FileBytes(dir / "calls"),
            "show\n--property=LoadState,ActiveState\n--\n--now; reboot\n"
            "show\n--property=LoadState,ActiveState\n--\nmissing\n"
            "show\n--property=LoadState,ActiveState\n--\ndb\n"
            "stop\n--no-block\n--\ndb\n");
  fs::remove_all(dir);
}

TEST(ServiceStateNames, Table) {
  EXPECT_EQ(ServiceStateName(1), "SERVICE_STOPPED");
  EXPECT_EQ(ServiceStateName(5), "SERVICE_CONTINUE_PENDING");
  EXPECT_EQ(ServiceStateName(7), "SERVICE_PAUSED");
  EXPECT_EQ(ServiceStateName(0), "Unkown service status name:0");
}

}  // namespace
}  // namespace brelvo
