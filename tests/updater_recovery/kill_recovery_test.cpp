// Brelvo killed (SIGKILL) in the middle of an installation of many files: its next start rolls
// the cut-off installation back before anything else, and every file is the earlier release's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "updater/update/stuck_release_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class KillRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "KillRecovery" + std::to_string(getpid());
    dir_ = fs::temp_directory_path() / name_;
    fs::remove_all(dir_);
    Write(dir_ / "app/shop", "the application");
    auto temp = platform::UserTempFolder();
    ASSERT_TRUE(temp.has_value());
    updater_temp_ = fs::path(*temp) / ("updater_temp_" + name_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(updater_temp_);
    // The main run's log lies beside the updater.
    fs::remove(fs::path(BRELVO_PATH).parent_path() / (name_ + "_Updater.log"));
  }

  // Starts Brelvo in hidden mode on the settings file; its own session, so runs side by side
  // never meet.
  platform::Child StartUpdater() {
    platform::SpawnOptions opts;
    opts.program = BRELVO_PATH;
    opts.args = {"-settingsfile", (dir_ / "updater.ini").string()};
    opts.env = {{"XDG_SESSION_ID", name_}, {"QT_QPA_PLATFORM", "offscreen"}};
    opts.out = platform::Stdio::kNull;
    opts.err = platform::Stdio::kNull;
    auto child = platform::Spawn(opts);
    EXPECT_TRUE(child.has_value());
    return child.value_or(platform::Child{});
  }

  std::string name_;
  fs::path dir_;
  fs::path updater_temp_;
};

TEST_F(KillRecoveryTest, NextStartRollsTheCutOffInstallationBack) {
  const brelvo::testing::StuckRelease release(dir_);
  Write(dir_ / "server/updatefile.xml",
        "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>"
        "<SELFUPDATE>false</SELFUPDATE></GENERAL><FILES>" +
            release.Files() + "</FILES></UPDATEINFO>");
  Write(dir_ / "updater.ini",
        "[UPDATER]\r\nRUNMODE=hidden\r\nSELFUPDATE=" + (dir_ / "server/none.xml").string() +
            "\r\n[UPDATEINFO]\r\nURL=" + (dir_ / "server/updatefile.xml").string() +
            "\r\n[APPLICATION]\r\nNAME=" + name_ +
            "\r\nVERSION=1.0\r\nLOCATION=" + (dir_ / "app/shop").string() + "\r\n");

  platform::Child updater = StartUpdater();
  ASSERT_GT(updater.pid, 0);
  ASSERT_NO_FATAL_FAILURE(release.KillAtTheStuckFile(updater.pid));
  ASSERT_TRUE(fs::exists(updater_temp_ / "1.0/installjournal.txt"));

  // The next start, when the server offers nothing newer: it rolls back first, then finds no new
  // version and ends.
  Write(dir_ / "server/updatefile.xml",
        "<UPDATEINFO><GENERAL><VERSION>1.0</VERSION><SELFUPDATE>false</SELFUPDATE></GENERAL>"
        "</UPDATEINFO>");
  platform::Child next = StartUpdater();
  ASSERT_GT(next.pid, 0);
  auto ended = platform::WaitFor(next.pid, 60s);
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value()) << "the second run did not end";
  release.ExpectTheEarlierRelease();
  EXPECT_FALSE(fs::exists(updater_temp_ / "1.0/installjournal.txt"));
}

}  // namespace
