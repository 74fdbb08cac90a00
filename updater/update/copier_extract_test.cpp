#include "updater/update/copier_extract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/file_test_support.h"
#include "platform/process.h"
#include "platform/socket_owner.h"

namespace brelvo {
namespace {

using platform::FileBytes;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int RunCopier(const fs::path& copier, std::vector<std::string> args) {
  platform::SpawnOptions opts;
  opts.program = copier.string();
  opts.args = std::move(args);
  opts.err = platform::Stdio::kNull;
  auto child = platform::Spawn(opts);
  if (!child) return -1;
  auto status = platform::Wait(child->pid);
  return status && !status->signaled ? status->code : -1;
}

TEST(Copier, ReplacesTheUpdaterOnlyAfterItHasEnded) {
  fs::path dir = fs::temp_directory_path() / ("copier_" + std::to_string(platform::SelfPid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path copier = dir / kCopierFileName;
  // An older file (or a link) at the copier's place is replaced, never written through.
  fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, copier);
  ASSERT_TRUE(WriteCopierProgram(copier.string()));
  EXPECT_EQ(FileBytes(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(copier));
  EXPECT_EQ(fs::status(copier).permissions() & fs::perms::all, fs::perms::owner_all);

  // The "running updater": a program that ends a little later. It is timed from before its start,
  // so that a copier that waits for it is never back too soon, however slow the machine.
  fs::path updater = dir / "Brelvo";
  fs::copy_file("/bin/sleep", updater);
  auto started = std::chrono::steady_clock::now();
  platform::SpawnOptions run;
  run.program = updater.string();
  run.args = {"0.7"};
  auto running = platform::Spawn(run);
  ASSERT_TRUE(running.has_value());
  fs::path fresh = dir / "new updater";
  std::ofstream(fresh, std::ios::binary) << std::string("#!/bin/sh\necho new\n\0\xff", 22);

  EXPECT_EQ(RunCopier(copier, {fresh.string(), updater.string()}), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms) << "it waited for the updater";
  auto ended = platform::TryWait(running->pid);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->has_value()) << "the updater had ended before the copy";
  EXPECT_EQ(FileBytes(updater), FileBytes(fresh));
  EXPECT_NE(fs::status(updater).permissions() & fs::perms::owner_exec, fs::perms::none);

  EXPECT_EQ(RunCopier(copier, {fresh.string()}), 2);
  EXPECT_EQ(RunCopier(copier, {(dir / "missing").string(), updater.string()}), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brelvo
