/*
 * Checks the folder lookups against a throwaway home and state home built under the system's
 * temporary folder. The variables are set before each call, since the lookups read the environment
 * anew every time, and the base folder carries the process id so that parallel runs do not meet.
 * The tests of UserTempFolder also check the modes of what it makes and what it refuses to use.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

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
  // The trailing slash is there to be stripped: the results below start with the home path without
  // it.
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

// The stand-in for the Windows temporary folder outlives a restart: it lies in the state home,
// never below /tmp or $TMPDIR, which a boot may empty.
TEST(KnownFolders, UserTempFolderLiesInTheStateHome) {
  fs::path base = fs::temp_directory_path() / ("kf_state_" + std::to_string(getpid()));
  fs::remove_all(base);
  EnvGuard env;
  env.Set("HOME", (base / "home").string());
  // Empty counts as unset, so the lookup goes to HOME, which names a folder that does not exist
  // yet.
  env.Set("XDG_STATE_HOME", "");
  auto no_home = UserTempFolder();
  ASSERT_FALSE(no_home.has_value()) << "a missing home folder is not made";
  EXPECT_EQ(no_home.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(base));
  fs::create_directories(base / "home");
  env.Set("TMPDIR", (base / "tmp").string());
  const fs::path home_state = base / "home/.local/state/corvane/temp/";
  struct Case {
    std::optional<std::string> state_home;  // none: unset
    fs::path want;
  };
  // The first three cases end in the home's state folder; the last strips the slashes and makes
  // the missing state folder itself, since a given state home may be created at every level.
  for (const Case& c : {Case{std::nullopt, home_state}, Case{"relative/is/ignored", home_state},
                        Case{"", home_state},
                        Case{(base / "state").string() + "//", base / "state/corvane/temp/"}}) {
    if (c.state_home) {
      setenv("XDG_STATE_HOME", c.state_home->c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    auto dir = UserTempFolder();
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    EXPECT_EQ(*dir, c.want.string()) << c.state_home.value_or("(unset)");
  }
  EXPECT_FALSE(fs::exists(base / "tmp")) << "nothing of it below $TMPDIR";
  // These are folders that UserTempFolder made; base/home came from the test and has a mode of its
  // own.
  for (const fs::path& made : {base / "home/.local", base / "home/.local/state/corvane",
                               base / "state", base / "state/corvane/temp"}) {
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  fs::remove_all(base);
}

TEST(KnownFolders, UserTempFolderIsTheUsersAlone) {
  fs::path base = fs::temp_directory_path() / ("kf_tmp_" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  EnvGuard env;
  env.Set("XDG_STATE_HOME", base.string());
  const std::string expected = (base / "corvane/temp/").string();
  auto dir = UserTempFolder();
  ASSERT_TRUE(dir.has_value());
  ASSERT_EQ(*dir, expected);

  struct stat st;
  chmod(dir->c_str(), 0777);  // loosened by someone: tightened again
  ASSERT_TRUE(UserTempFolder().has_value());
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in the place of either folder of ours is refused, even when it points to a
  // folder of the user; so is a file.
  fs::create_directories(base / "elsewhere");
  // The inner folder goes first: replacing corvane removes temp with it, and the check of the
  // outer folder would then refuse before the inner one is reached.
  for (const fs::path& planted : {base / "corvane/temp", base / "corvane"}) {
    fs::remove_all(planted);
    fs::create_directory_symlink(base / "elsewhere", planted);
    auto refused = UserTempFolder();
    ASSERT_FALSE(refused.has_value()) << planted;
    EXPECT_EQ(refused.error(), std::errc::operation_not_permitted);
    // Removes the link, not the folder it points to, so the next round can link to it again.
    fs::remove(planted);
  }
  // mkdir answers EEXIST for a file as well, so it is the folder test in MakeOwnFolder that
  // refuses it.
  std::ofstream(base / "corvane") << "a file";
  auto refused = UserTempFolder();
  ASSERT_FALSE(refused.has_value());
  fs::remove_all(base);
}

}  // namespace
}  // namespace platform
