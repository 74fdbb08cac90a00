/*
 * Checks the derived folders against the path of the running test executable, and the build
 * settings against fixed values.
 */
#include "pkg/dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/settings.h"
#include "platform/process.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

TEST(Dirs, DerivedFromTheRunningExecutable) {
  fs::path exe = *platform::ExecutablePath();
  EXPECT_EQ(baseDir(), exe.parent_path().string());
  EXPECT_EQ(rootDir(), exe.parent_path().parent_path().string());
  // Equal because no data folder is set at build time.
  EXPECT_EQ(dataDir(), baseDir());
  EXPECT_EQ(assetsRoot(), (exe.parent_path() / "resources").string());
}

TEST(Settings, BuildValues) {
  EXPECT_EQ(appName, "pos");
  EXPECT_EQ(distribution, "5");
  EXPECT_EQ(appVersion, "1");
  EXPECT_TRUE(DebugOn());
  EXPECT_EQ(lockNoteSuffix.size(), 9u);
  // Three dots, so the version has four parts.
  EXPECT_EQ(std::count(buildFileVersion.begin(), buildFileVersion.end(), '.'), 3);
}

}  // namespace
}  // namespace pos
