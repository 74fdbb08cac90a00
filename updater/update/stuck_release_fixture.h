// Test support for the kill-recovery tests: a release of many files whose installation stops in
// its middle however fast the copies are, so a kill always cuts it off there.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_test_support.h"
#include "platform/process.h"

namespace brelvo::testing {

// Release 1 lies in <dir>/app (the even files f0, f2, ...); release 2's sources lie in <dir>/new
// and replace or add every file but the stuck one, whose action runs a program that marks that it
// runs and waits for a release file to appear (it gives up by itself after a minute).
class StuckRelease {
 public:
  static constexpr int kFiles = 400;
  static constexpr int kStuck = kFiles / 2;

  // Writes both releases, the pipe and the waiting program under `dir`.
  explicit StuckRelease(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    Write(Waiter(),
          "#!/bin/bash\n: > \"$1.started\"\n"
          "for i in $(seq 6000); do [ -e \"$1\" ] && exit 0; sleep 0.01; done\n");
    std::filesystem::permissions(Waiter(), std::filesystem::perms::owner_all);
    for (int i = 0; i < kFiles; ++i) {
      if (i == kStuck) continue;
      if (i % 2 == 0) Write(Target(i), OldBytes(i));
      Write(dir_ / "new" / Name(i), NewBytes(i));
    }
  }

  // Where file i of the application lies: <dir>/app/f<i>.
  std::filesystem::path Target(int i) const { return dir_ / "app" / Name(i); }

  // The FILES entries of release 2's description, in order: each file copied from <dir>/new, or,
  // with `served` (the address at which a server offers <dir>), downloaded from there into the
  // updater's temporary folder and copied from that.
  std::string Files(const std::string& served = "") const {
    std::string files;
    for (int i = 0; i < kFiles; ++i) {
      files += "<FILE name=\"" + Name(i) + "\">";
      if (i == kStuck) {
        files += "<ACTION type=\"run\"><LOCATION>" + Waiter().string() + "</LOCATION><PARAMETERS>" +
                 Pipe().string() + "</PARAMETERS><WAIT>true</WAIT></ACTION></FILE>\n";
        continue;
      }
      std::string source = (dir_ / "new" / Name(i)).string();
      if (!served.empty()) {
        files += "<ACTION type=\"download\"><LOCATION>" + served + "/new/" + Name(i) +
                 "</LOCATION><DESTINATION>" + Name(i) + ".bin</DESTINATION></ACTION>";
        source = "%updatertemproot%" + Name(i) + ".bin";
      }
      files += "<ACTION type=\"copy\"><OLDLOCATION>" + source + "</OLDLOCATION><NEWLOCATION>" +
               Target(i).string() + "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>\n";
    }
    return files;
  }

  // Waits up to a minute until the stuck file's program runs, then kills `pid` and reaps it, lets
  // the program end, and checks that the kill cut the installation off there.
  void KillAtTheStuckFile(pid_t pid) const {
    using namespace std::chrono_literals;
    std::filesystem::path started = Pipe();
    started += ".started";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool reached = false;
    while (!(reached = std::filesystem::exists(started)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(platform::Kill(pid, platform::Signal::kKill));
    auto status = platform::Wait(pid);
    Write(Pipe(), "");
    ASSERT_TRUE(reached) << "the installation never reached the stuck file";
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(status->signaled);
    ASSERT_EQ(Installed(), kStuck);
  }

  // Every file is release 1's again: the even ones hold their old bytes, the odd ones are gone.
  void ExpectTheEarlierRelease() const {
    for (int i = 0; i < kFiles; ++i) {
      if (i == kStuck) continue;
      if (i % 2 == 0) {
        EXPECT_TRUE(Read(Target(i)) == OldBytes(i)) << Target(i);
      } else {
        EXPECT_FALSE(std::filesystem::exists(Target(i))) << Target(i);
      }
    }
  }

 private:
  static std::string Name(int i) { return "f" + std::to_string(i); }
  static std::string OldBytes(int i) { return "release 1 of file " + std::to_string(i) + "\n"; }
  static std::string NewBytes(int i) {
    return std::string(64 * 1024 + i, static_cast<char>('a' + i % 26));
  }
  static std::string Read(const std::filesystem::path& p) { return platform::FileBytes(p); }
  static void Write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  std::filesystem::path Pipe() const { return dir_ / "release"; }
  std::filesystem::path Waiter() const { return dir_ / "wait-for-release"; }

  // The files of release 2 in place (the size of release 2's bytes).
  int Installed() const {
    int n = 0;
    for (int i = 0; i < kFiles; ++i) {
      std::error_code ec;
      if (std::filesystem::file_size(Target(i), ec) == NewBytes(i).size()) ++n;
    }
    return n;
  }

  std::filesystem::path dir_;
};

}  // namespace brelvo::testing
