/*
 * Checks the path record against real folders and the path-text functions against fixed texts. The
 * fixture points the state home at a folder of this process and then runs InitSystemPaths, so the
 * folders made by InitUpdatePaths land below it and are removed after each test. The record is a
 * single object shared by all tests of the process: values set by InitUpdatePaths outlast a test,
 * so each fixture test calls it before it reads them. The text helpers are static and need no
 * fixture.
 */
#include "updater/core/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/env_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

// Fills the record with the temporary folder in a test folder as the state home.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes that run side by side out of each other's folders.
    base_ = fs::temp_directory_path() / ("paths_" + std::to_string(getpid()));
    fs::create_directories(base_);
    // Must come before InitSystemPaths, which takes the temporary folder from this variable and
    // stores it in the record.
    state_home_.emplace().Set("XDG_STATE_HOME", base_.string());
    ASSERT_TRUE(paths().InitSystemPaths());
  }
  void TearDown() override {
    state_home_.reset();
    fs::remove_all(base_);
  }
  CPaths& paths() { return CPaths::GetInstance(); }
  fs::path base_;
  std::optional<platform::EnvGuard> state_home_;
};

TEST_F(PathsTest, SystemAndUpdateFolders) {
  CPaths& p = paths();
  EXPECT_EQ(p.GetOsTempRoot(), base_.string() + "/corvane/temp/");
  EXPECT_EQ(p.GetUpdaterRoot() + p.GetUpdaterName(), p.GetUpdaterPath());
  EXPECT_EQ(p.GetUpdaterRoot().back(), '/');
  EXPECT_EQ(p.GetOsProgramFilesRoot(), "/opt/");
  EXPECT_EQ(p.GetOsDesktopAllUsersRoot(), "") << "no such folder on this platform";

  ASSERT_TRUE(p.InitUpdatePaths("Shop", "1.2.0.0", "/opt/shop/shop", "http://h/u/updatefile.xml"));
  EXPECT_EQ(p.GetUpdaterTempRoot(), p.GetOsTempRoot() + "updater_temp_Shop/1.2.0.0/");
  EXPECT_EQ(p.GetRollbackFolder(), p.GetOsTempRoot() + "updater_temp_Shop/1.2.0.0/rollback/");
  EXPECT_TRUE(fs::is_directory(p.GetRollbackFolder()));
  EXPECT_EQ(p.GetUpdateServerUrl(), "http://h/u");
  EXPECT_EQ(p.GetUpdateServerConfigUrl(), "http://h/u/updatefile.xml");
  EXPECT_EQ(p.GetUpdateServerConfigFileName(), "updatefile.xml");
  EXPECT_EQ(p.GetAppPath(), "/opt/shop/shop");

  // Without a "/" there is nothing to cut, so the server address and the file name are both the
  // whole text. An empty application location is accepted.
  ASSERT_TRUE(p.InitUpdatePaths("x", "y", "", "nofolder.xml"));
  EXPECT_EQ(p.GetUpdateServerUrl(), "nofolder.xml");
}

TEST_F(PathsTest, OutsideNamesCannotMoveTheTemporaryFolder) {
  CPaths& p = paths();
  ASSERT_TRUE(p.InitUpdatePaths("../../evil", "..\\..\\x", "", ""));
  // In "../../evil" the separators go first, giving ".._.._evil". Then each ".." becomes "__",
  // which makes six underscores in a row.
  EXPECT_EQ(p.GetUpdaterTempRoot(), p.GetOsTempRoot() + "updater_temp_" + "______evil/______x/");
  // The application name can't become a bare "." folder because of its prefix, but the version
  // stands alone, so it is the one tested.
  ASSERT_TRUE(p.InitUpdatePaths("a", ".", "", ""));
  EXPECT_EQ(p.GetUpdaterTempRoot(), p.GetOsTempRoot() + "updater_temp_a/_/");
  // Compares the resolved location, not just the text. rfind with position 0 can match only at the
  // start, so 0 means the path begins with the temporary root.
  EXPECT_EQ(fs::weakly_canonical(p.GetUpdaterTempRoot()).string().rfind(p.GetOsTempRoot(), 0), 0u);
}

TEST_F(PathsTest, ExpandVariablesInItsOrderAndCollapsesDoubledSeparators) {
  CPaths& p = paths();
  ASSERT_TRUE(p.InitUpdatePaths("Shop", "1.0", "/opt/shop/shop", "http://h/u/f.xml"));
  struct Case {
    std::string in, want;
  };
  // The root ends with "/" and the text goes on with "\". The first of the pair is dropped, so the
  // expected value is the root without its last character.
  const std::string root = p.GetUpdaterRoot();
  for (const Case& c : {
           Case{"%APPPATH%", "%APPPATH%"},
           Case{"%apppath%", "/opt/shop/shop"},
           Case{"%updaterpath%", p.GetUpdaterPath()},
           Case{"%updaterroot%\\lng\\x.xml", root.substr(0, root.size() - 1) + "\\lng\\x.xml"},
           Case{"%appname%-%approot%", "Shop-/opt/shop"},
           Case{"%updateserverurl%/%updateserverconfigfilename%", "http://h/u/f.xml"},
           Case{"D:\\Temp\\\\x", "D:\\Temp\\x"},
           Case{"\\\\server\\share\\\\x", "\\\\server\\share\\x"},
           Case{"a\\\\\\b\\\\c", "a\\\\\\b\\\\c"},  // second and third characters: no collapse
           Case{"/opt//a///b", "/opt/a/b"},
           Case{"file:///srv/msg.html", "file:///srv/msg.html"},
           Case{"http://h//u", "http://h/u"},
           Case{"%osquicklaunchcurrentuserroot%",
                p.GetOsAppDataRoot() + "Microsoft/Internet Explorer/Quick Launch/"},
           Case{"%undefined%", "%undefined%"},
       }) {
    EXPECT_EQ(p.ExpandVariables(c.in, "Shop", "/opt/shop"), c.want) << c.in;
  }
  // A value holding a variable that comes later in the order is expanded again, an earlier one
  // is not.
  EXPECT_EQ(p.ExpandVariables("%appname%", "%updatername%", ""), p.GetUpdaterName());
  EXPECT_EQ(p.ExpandVariables("%approot%", "", "%appname%"), "%appname%");
}

TEST(PathText, Helpers) {
  EXPECT_EQ(CPaths::GetExtension("D:\\a.b\\file.zip"), ".zip");
  // The backward search meets the "\" before it reaches the dot in "a.b".
  EXPECT_EQ(CPaths::GetExtension("D:\\a.b\\file"), "");
  EXPECT_EQ(CPaths::GetExtension("/a.b/file"), "");
  EXPECT_EQ(CPaths::GetExtension(".profile"), "");
  // Only the last extension goes.
  EXPECT_EQ(CPaths::RemoveExtension("/x/file.tar.gz"), "/x/file.tar");
  EXPECT_EQ(CPaths::RemoveExtension("/x.y/file"), "/x.y/file");
  // The only separator is at index 0, which is not searched, so the text comes back whole.
  EXPECT_EQ(CPaths::GetLeftOfLast("\\file", "\\"), "\\file");
  EXPECT_EQ(CPaths::GetLeftOfLast("D:\\a/b\\c", "\\"), "D:\\a/b");
  EXPECT_EQ(CPaths::GetLeftOfLast("http://h/u/f.xml", "/"), "http://h/u");
  EXPECT_EQ(CPaths::GetFileName("D:\\x/y\\z.exe"), "z.exe");
  EXPECT_EQ(CPaths::GetFileName("D:\\x\\"), "");
  EXPECT_EQ(CPaths::GetDriveRoot("relative\\path", "\\"), "");
  // The separator argument has no effect on the result; only the first character counts.
  EXPECT_EQ(CPaths::GetDriveRoot("/opt/x", "\\"), "/");
  EXPECT_EQ(CPaths::GetFullPath(""), "");
  // "b/.." cancels out, "." disappears and the "\" becomes a separator.
  EXPECT_EQ(CPaths::GetFullPath("/a/b/../c/./d\\e"), "/a/c/d/e");
  EXPECT_EQ(CPaths::GetFullPath("rel"), (std::filesystem::current_path() / "rel").string());
}

}  // namespace
}  // namespace brelvo
