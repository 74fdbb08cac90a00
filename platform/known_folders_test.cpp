#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/env_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(KnownFolders, FollowTheXdgVariables) {
  fs::path home = fs::temp_directory_path() / ("kf_home_" + std::to_string(getpid()));
  fs::create_directories(home / "cfg");
  std::ofstream(home / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs\n"
                                             << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EnvGuard env;
  env.Set("HOME", home.string() + "/");
  env.Set("XDG_CONFIG_HOME", (home / "cfg").string());
  env.Set("XDG_DATA_HOME", "relative/is/ignored");
  env.Set("XDG_DATA_DIRS", "/srv/share/:/usr/share");

  EXPECT_EQ(GetKnownFolder(KnownFolder::kProfile), home.string());
  EXPECT_EQ(GetKnownFolder(KnownFolder::kAppData), home.string() + "/.local/share");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kStartMenu), home.string() + "/.local/share/applications");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kCommonAppData), "/srv/share");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kCommonStartMenu), "/srv/share/applications");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kDesktop), home.string() + "/Schreibtisch");
  EXPECT_EQ(GetKnownFolder(KnownFolder::kCommonDesktop), "");
  fs::remove_all(home);
}

TEST(KnownFolders, PrivateTempFolderIsTheUsersAlone) {
  fs::path base = fs::temp_directory_path() / ("kf_tmp_" + std::to_string(getpid()));
  fs::create_directories(base);
  EnvGuard env;
  env.Set("TMPDIR", base.string());
  std::string expected = base.string() + "/corvane-" + std::to_string(getuid()) + "/";

  auto dir = PrivateTempFolder();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, expected);
  struct stat st;
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  chmod(dir->c_str(), 0777);  // loosened by someone: tightened again
  ASSERT_TRUE(PrivateTempFolder().has_value());
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in its place is refused, even when it points to a folder of the user.
  fs::remove(*dir);
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", expected.substr(0, expected.size() - 1));
  auto planted = PrivateTempFolder();
  ASSERT_FALSE(planted.has_value());
  EXPECT_EQ(planted.error(), std::errc::operation_not_permitted);
  fs::remove_all(base);
}

}  // namespace
}  // namespace platform
