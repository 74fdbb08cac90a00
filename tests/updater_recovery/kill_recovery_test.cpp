// Brelvo killed (SIGKILL) in the middle of an installation of many files: its next start rolls
// the cut-off installation back before anything else, and every file is the earlier release's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/known_folders.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 400;
// This file's action runs a program that waits for a line from a named pipe, which the test
// writes only after the kill (the program gives up by itself after a minute): the installation
// stops there, so the kill always falls in its middle however fast the copies are.
constexpr int kStuck = kFiles / 2;

std::string OldBytes(int i) { return "release 1 of file " + std::to_string(i) + "\n"; }
std::string NewBytes(int i) { return std::string(64 * 1024 + i, static_cast<char>('a' + i % 26)); }

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    auto temp = platform::PrivateTempFolder();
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

  int Installed() {
    int n = 0;
    for (int i = 0; i < kFiles; ++i) {
      std::error_code ec;
      if (fs::file_size(dir_ / "app" / ("f" + std::to_string(i)), ec) == NewBytes(i).size()) ++n;
    }
    return n;
  }

  std::string name_;
  fs::path dir_;
  fs::path updater_temp_;
};

TEST_F(KillRecoveryTest, NextStartRollsTheCutOffInstallationBack) {
  const fs::path pipe = dir_ / "release";
  const fs::path waiter = dir_ / "wait-for-release";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Write(waiter, "#!/bin/bash\nread -t 60 line <> \"$1\"\n");
  fs::permissions(waiter, fs::perms::owner_all);
  std::string files;
  for (int i = 0; i < kFiles; ++i) {
    if (i == kStuck) {
      files += "<FILE name=\"f" + std::to_string(i) + "\"><ACTION type=\"run\"><LOCATION>" +
               waiter.string() + "</LOCATION><PARAMETERS>" + pipe.string() +
               "</PARAMETERS><WAIT>true</WAIT></ACTION></FILE>\n";
      continue;
    }
    // Even files exist in release 1; odd ones are new in release 2.
    fs::path target = dir_ / "app" / ("f" + std::to_string(i));
    if (i % 2 == 0) Write(target, OldBytes(i));
    fs::path source = dir_ / "new" / ("f" + std::to_string(i));
    Write(source, NewBytes(i));
    files += "<FILE name=\"f" + std::to_string(i) + "\"><ACTION type=\"copy\"><OLDLOCATION>" +
             source.string() + "</OLDLOCATION><NEWLOCATION>" + target.string() +
             "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>\n";
  }
  Write(dir_ / "server/updatefile.xml",
        "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>"
        "<SELFUPDATE>false</SELFUPDATE></GENERAL><FILES>" +
            files + "</FILES></UPDATEINFO>");
  Write(dir_ / "updater.ini",
        "[UPDATER]\r\nRUNMODE=hidden\r\nSELFUPDATE=" + (dir_ / "server/none.xml").string() +
            "\r\n[UPDATEINFO]\r\nURL=" + (dir_ / "server/updatefile.xml").string() +
            "\r\n[APPLICATION]\r\nNAME=" + name_ +
            "\r\nVERSION=1.0\r\nLOCATION=" + (dir_ / "app/shop").string() + "\r\n");

  platform::Child updater = StartUpdater();
  ASSERT_GT(updater.pid, 0);
  // Kill it once it waits in the stuck file's program (the pipe then has a reader).
  int release = -1;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (release < 0 && std::chrono::steady_clock::now() < deadline) {
    release = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release < 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(platform::Kill(updater.pid, platform::Signal::kKill));
  auto status = platform::Wait(updater.pid);
  ASSERT_TRUE(status.has_value());
  ASSERT_GE(release, 0) << "the installation never reached the stuck file";
  (void)!::write(release, "\n", 1);  // lets the waiting program end
  ::close(release);
  ASSERT_TRUE(status->signaled);
  ASSERT_EQ(Installed(), kStuck);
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
  for (int i = 0; i < kFiles; ++i) {
    if (i == kStuck) continue;
    fs::path target = dir_ / "app" / ("f" + std::to_string(i));
    if (i % 2 == 0) {
      EXPECT_TRUE(Read(target) == OldBytes(i)) << target;
    } else {
      EXPECT_FALSE(fs::exists(target)) << target;
    }
  }
  EXPECT_FALSE(fs::exists(updater_temp_ / "1.0/installjournal.txt"));
}

}  // namespace
