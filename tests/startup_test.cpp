// Whole-program tests of pos's start-up: the stopper, the supervisor and its worker, the single
// instance, the exit statuses and the log file, on an installed program folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "pkg/settings.h"
#include "pkg/utils/version_digest.h"
#include "tests/installed_folder.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The worker logs its version once its stop event exists.
constexpr const char* kWorkerUp = "\"msg\":\"version ";

class PosStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<InstalledFolder>("startup");
    // A login session of its own, so that nothing else on the machine meets these workers.
    folder_->SetEnv("XDG_SESSION_ID",
                    "startup-test-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  InstalledFolder& F() { return *folder_; }

  std::unique_ptr<InstalledFolder> folder_;
};

TEST_F(PosStartup, HelpAndUnknownFlags) {
  Ran help = F().Run({"-h"});
  EXPECT_TRUE(help.status.Exited(0));
  EXPECT_THAT(help.err,
              ::testing::HasSubstr("  -stop\n    \t停止正在运行的程序\n  -w\tis worker\n"));
  Ran unknown = F().Run({"-x"});
  EXPECT_TRUE(unknown.status.Exited(2));
  EXPECT_THAT(unknown.err, ::testing::StartsWith("flag provided but not defined: -x\nUsage of "));
}

TEST_F(PosStartup, StopWithoutWorker) {
  Ran r = F().Run({"-stop"});
  EXPECT_TRUE(r.status.Exited(1));
  EXPECT_EQ(r.out, "正在停止程序...\n");
  EXPECT_EQ(r.err, "停止程序失败: 无法打开停止事件，程序可能未运行: Connection refused\n");
}

TEST_F(PosStartup, StopEndsWorkerAndSupervisor) {
  pid_t supervisor = F().Start({});
  ASSERT_TRUE(F().WaitForText("out.log", kWorkerUp)) << F().Read("out.log");
  EXPECT_TRUE(std::filesystem::exists(F().Dir() / "lock.pid"));
  EXPECT_EQ(F().Read("lock.pid"), "");

  Ran stop = F().Run({"-stop"});
  EXPECT_TRUE(stop.status.Exited(0)) << stop.err;
  EXPECT_EQ(stop.out, "正在停止程序...\n程序已停止\n");
  auto end = F().WaitEnd(supervisor, 30s);
  ASSERT_TRUE(end.has_value()) << "the supervisor still runs";
  EXPECT_TRUE(end->Exited(0));
  std::string log = F().Read("out.log");
  EXPECT_THAT(log, ::testing::HasSubstr("收到停止信号，正在关闭程序..."));
  EXPECT_THAT(log, ::testing::HasSubstr("\"msg\":\"app stopped\""));

  // With no conf.yml: JSON lines with the keys "lv", "ts", "caller", "msg", in this order.
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    auto j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("lv", "ts", "caller", "msg")) << line;
  }
  EXPECT_GE(count, 4);
}

TEST_F(PosStartup, WorkerStopsWithStatus0) {
  pid_t worker = F().Start({"-w"});
  ASSERT_TRUE(F().WaitForText("out.log", kWorkerUp));
  ASSERT_TRUE(F().Run({"-stop"}).status.Exited(0));
  auto end = F().WaitEnd(worker, 30s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->Exited(0));
}

TEST_F(PosStartup, SecondStartLeavesANoteAndEnds) {
  pid_t first = F().Start({});
  ASSERT_TRUE(F().WaitForText("out.log", kWorkerUp));

  pid_t second = F().Start({});
  auto end = F().WaitEnd(second, 30s);
  ASSERT_TRUE(end.has_value()) << "the second supervisor still runs";
  EXPECT_TRUE(end->Exited(0));
  std::string note = F().Read("lock.pid");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(note, m, std::regex("([0-9]{10}),([0-9a-f]{32})"))) << note;
  EXPECT_EQ(m[2].str(), pos::utils::Md5Hex(m[1].str() + std::string(pos::lockNoteSuffix)));
  EXPECT_THAT(F().Read("out.log"), ::testing::HasSubstr("\"msg\":\"File exists\""));

  // A second worker started directly ends with 0 as well.
  Ran direct = F().Run({"-w"});
  EXPECT_TRUE(direct.status.Exited(0)) << direct.err;

  // The first one runs on.
  EXPECT_FALSE(F().WaitEnd(first, 100ms).has_value());
  ASSERT_TRUE(F().Run({"-stop"}).status.Exited(0));
  EXPECT_TRUE(F().WaitEnd(first, 30s).has_value());
}

TEST_F(PosStartup, OnlyStopSignalsStopTheWorker) {
  pid_t worker = F().Start({"-w"});
  ASSERT_TRUE(F().WaitForText("out.log", kWorkerUp));
  ::kill(worker, SIGWINCH);
  ::kill(worker, SIGPIPE);
  EXPECT_FALSE(F().WaitEnd(worker, 300ms).has_value()) << "ended by a signal that is no stop";
  ::kill(worker, SIGTERM);
  auto end = F().WaitEnd(worker, 30s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->Exited(0)) << "signaled " << end->signaled << " code " << end->code << " signal "
                              << end->signal << "\n"
                              << F().Read("out.log");
  EXPECT_THAT(F().Read("out.log"), ::testing::HasSubstr("receive signal: SIGTERM"));
  EXPECT_THAT(F().Read("out.log"), ::testing::HasSubstr("\"msg\":\"app stopped\""));
}

// A level that names no level is set aside with a warning; the worker logs at debug level.
TEST_F(PosStartup, UnknownLogLevelFallsBackToDebug) {
  std::ofstream(F().Dir() / "conf.yml") << "logger:\n  level: loud\n";
  pid_t worker = F().Start({"-w"});
  ASSERT_TRUE(F().WaitForText("out.log", kWorkerUp)) << F().Read("out.log");
  EXPECT_THAT(F().Read("out.log"), ::testing::HasSubstr(R"("lv":"warn","ts":)"));
  EXPECT_THAT(F().Read("out.log"),
              ::testing::HasSubstr(R"("msg":"conf.yml: logger level \"loud\" names no level: the )"
                                   R"(default level debug is used"})"));
  ASSERT_TRUE(F().Run({"-stop"}).status.Exited(0));
  auto end = F().WaitEnd(worker, 30s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->Exited(0));
}

TEST_F(PosStartup, ConfiguredLogFile) {
  std::ofstream(F().Dir() / "conf.yml")
      << "logger:\n  level: info\n  hideCaller: true\n  file:\n    dir: logs\n    name: w.log\n";
  pid_t worker = F().Start({"-w"});
  // No debug entry tells that the worker is up: stop it as soon as its stop event exists.
  bool stopped = false;
  for (int i = 0; i < 200 && !stopped; ++i) {
    stopped = F().Run({"-stop"}).status.Exited(0);
    if (!stopped) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(F().WaitEnd(worker, 30s).has_value());
  EXPECT_THAT(F().Read("logs/w.log"), ::testing::HasSubstr("\"msg\":\"app stopped\""));
  std::string log = F().Read("logs/w.log");
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("\"caller\"")));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("\"lv\":\"debug\"")));
  EXPECT_FALSE(std::filesystem::exists(F().Dir() / "out.log"));
}

}  // namespace
}  // namespace corvane::testing
