/*
 * Checks the text cutting on fixed paths, then the real lookup against the running test binary.
 */
#include "pkg/utils/exec_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pos::utils {
namespace {

TEST(ExecDir, FolderOfTheProgram) {
  EXPECT_EQ(ExecDirOf("D:\\Apps\\pos\\pos.exe"), "D:/Apps/pos");
  EXPECT_EQ(ExecDirOf("/opt/station/pos"), "/opt/station");
  EXPECT_EQ(ExecDirOf("/pos"), "/");
  auto dir = GetExecDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(std::filesystem::path(*dir).is_absolute());
  // Needs the test program to be built under the name pkg_utils_test.
  EXPECT_TRUE(std::filesystem::exists(*dir + "/pkg_utils_test"));
  EXPECT_NE(dir->back(), '/');
}

}  // namespace
}  // namespace pos::utils
