#include "pkg/utils/run_updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/process_table.h"

namespace pos::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names of this test's own, so that no other program of the machine is touched.
constexpr const char* kTestUpdater = "Brelvo-utils-test";
constexpr const char* kBystander = "Brelvo-utils-test2";

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 300; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class RunUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    // A login session of this process's own: the updater looks for running copies only in its
    // session, so runs of this test side by side never see each other's.
    ::setenv("XDG_SESSION_ID", ("run-updater-" + std::to_string(::getpid())).c_str(), 1);
    dir_ = fs::temp_directory_path() /
           ("run-updater-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "update");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RunUpdater, MissingUpdaterFails) {
  auto st = RunUpdaterIn(dir_.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "updater not found: " + (dir_ / "update/Brelvo").string());
}

TEST_F(RunUpdater, StartsWithoutArgumentsInUpdateFolderAndEndsTheRunningOne) {
  fs::copy_file(FAKE_UPDATER, dir_ / "update" / kTestUpdater);
  // A program whose name only begins with the updater's is not touched.
  fs::copy_file(FAKE_UPDATER, dir_ / kBystander);
  platform::SpawnOptions other;
  other.program = (dir_ / kBystander).string();
  other.dir = dir_.string();
  other.in = other.out = other.err = platform::Stdio::kNull;
  auto bystander = platform::Spawn(other);
  ASSERT_TRUE(bystander);

  ASSERT_TRUE(RunUpdaterIn(dir_.string(), kTestUpdater));
  const fs::path note = dir_ / "update/started.txt";
  ASSERT_TRUE(WaitFor([&] { return Read(note).find('\n') != std::string::npos; }));
  EXPECT_EQ(Read(note), "args=0 cwd=" + fs::canonical(dir_ / "update").string() + "\n");
  auto first = platform::FindProcessesByName(kTestUpdater);
  ASSERT_EQ(first.size(), 1u);

  // A second start ends the first one.
  ASSERT_TRUE(RunUpdaterIn(dir_.string(), kTestUpdater));
  ASSERT_TRUE(WaitFor([&] {
    std::string text = Read(note);
    return std::count(text.begin(), text.end(), '\n') == 2;
  }));
  auto second = platform::FindProcessesByName(kTestUpdater);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].pid, first[0].pid);
  EXPECT_EQ(platform::FindProcessesByName(kBystander).size(), 1u);

  platform::Kill(bystander->pid, platform::Signal::kKill);
  (void)platform::Wait(bystander->pid);
  EXPECT_TRUE(killProcess(kTestUpdater));
  EXPECT_TRUE(platform::FindProcessesByName(kTestUpdater).empty());
}

TEST_F(RunUpdater, KillProcessWithoutAnyRunningSucceeds) {
  EXPECT_TRUE(killProcess("no-such-program-here"));
}

}  // namespace
}  // namespace pos::utils
