#include "cmd/pos/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/exit_status.h"
#include "platform/signals.h"

namespace pos::cmd {
namespace {

namespace fs = std::filesystem;

// A stand-in worker: appends its folder and arguments to runs.txt, then ends with the status
// written on the line of codes.txt that matches its run number (the last line once past them).
class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("supervisor-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    worker_ = (dir_ / "worker.sh").string();
    std::ofstream(worker_) << "#!/bin/sh\n"
                              "echo \"$(pwd) $*\" >> runs.txt\n"
                              "n=$(wc -l < runs.txt)\n"
                              "code=$(sed -n \"${n}p\" codes.txt)\n"
                              "[ -n \"$code\" ] || code=$(tail -n 1 codes.txt)\n"
                              "[ \"$code\" = kill ] && kill -KILL $$\n"
                              "[ \"$code\" = segv ] && kill -SEGV $$\n"
                              "exit $code\n";
    fs::permissions(worker_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Codes(const std::string& lines) { std::ofstream(dir_ / "codes.txt") << lines; }
  std::vector<std::string> Runs() {
    std::ifstream in(dir_ / "runs.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path dir_;
  std::string worker_;
};

TEST_F(SupervisorTest, RestartsOnlyOnTheRestartStatus) {
  std::string restart = std::to_string(platform::kRestartExitStatus);
  struct Case {
    std::string codes;
    int want_runs;
  };
  for (const Case& c : {Case{restart + "\n" + restart + "\n0\n", 3}, Case{"0\n", 1}, Case{"1\n", 1},
                        Case{"2\n", 1}, Case{restart + "\nkill\n", 2}}) {
    fs::remove(dir_ / "runs.txt");
    Codes(c.codes);
    EXPECT_EQ(superviseWorker(worker_, {"-x", "a b"}, dir_.string()), c.want_runs) << c.codes;
    auto runs = Runs();
    ASSERT_EQ(static_cast<int>(runs.size()), c.want_runs) << c.codes;
    for (const auto& r : runs) EXPECT_EQ(r, fs::canonical(dir_).string() + " -w true -x a b");
  }
}

// A crash leaves a trace in the worker's log file, also where the worker would write nothing at
// that level; the supervisor stays silent otherwise.
TEST_F(SupervisorTest, AWorkerEndedByASignalLeavesALineInItsLog) {
  struct Case {
    std::string conf;
    fs::path log;
  };
  for (const Case& c :
       {Case{"", "out.log"}, Case{"logger: {level: fatal, enableConsole: true, file: {dir: logs, "
                                  "name: w.log}}\n",
                                  fs::path("logs") / "w.log"}}) {
    fs::remove_all(dir_ / "logs");
    fs::remove(dir_ / "out.log");
    fs::remove(dir_ / "runs.txt");
    std::ofstream(dir_ / "conf.yml") << c.conf;
    std::ofstream(dir_ / "out.log", std::ios::app) << "";
    Codes("0\n");
    EXPECT_EQ(superviseWorker(worker_, {}, dir_.string()), 1);
    EXPECT_EQ(fs::file_size(dir_ / "out.log"), 0u) << "a normal end leaves nothing";
    fs::remove(dir_ / "runs.txt");
    Codes("segv\n");
    EXPECT_EQ(superviseWorker(worker_, {}, dir_.string()), 1);
    std::ifstream in(dir_ / c.log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << c.log;
    EXPECT_NE(line.find(R"("lv":"error")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"x("msg":"worker ended by signal SIGSEGV (11)")x"), std::string::npos)
        << line;
  }
}

// A stop signal to the supervisor reaches its worker, and the supervision ends after it, also
// when that worker asks for a restart.
TEST_F(SupervisorTest, StopSignalsArePassedOnToTheWorker) {
  // Blocked before the sender thread exists, so that the signals to this process reach only
  // the supervisor's wait.
  platform::BlockStopSignals();
  std::ofstream(worker_, std::ios::trunc) << "#!/bin/sh\n"
                                             "trap 'echo TERM >> runs.txt; exit " +
                                                 std::to_string(platform::kRestartExitStatus) +
                                                 "' TERM\n"
                                                 "trap 'echo INT >> runs.txt; exit 0' INT\n"
                                                 "echo started >> runs.txt\n"
                                                 "while :; do sleep 0.05; done\n";
  struct Case {
    int sig;
    const char* want;
  };
  for (const Case& c : {Case{SIGTERM, "TERM"}, Case{SIGINT, "INT"}}) {
    fs::remove(dir_ / "runs.txt");
    std::jthread sender([&] {
      while (Runs().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::kill(::getpid(), c.sig);
    });
    EXPECT_EQ(superviseWorker(worker_, {}, dir_.string()), 1) << c.sig;
    EXPECT_EQ(Runs(), (std::vector<std::string>{"started", c.want})) << c.sig;
  }
}

TEST_F(SupervisorTest, AWorkerThatCannotStartEndsTheSupervision) {
  EXPECT_EQ(superviseWorker((dir_ / "missing").string(), {}, dir_.string()), 0);
}

}  // namespace
}  // namespace pos::cmd
