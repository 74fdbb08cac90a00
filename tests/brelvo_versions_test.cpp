// Whole-program test of the versions our own programs carry: Brelvo, installed beside the
// station, checks the installed `pos` by its file version against a description on nginx that
// serves the next release's station, installs it once and then finds nothing newer; its log
// shows the versions of both programs, and a VERSION setting that names the file reads its
// version.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "pkg/utils/updater_config.h"
#include "tests/installed_folder.h"
#include "tools/update-peers/peers.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(BrelvoVersions, TheInstalledStationIsCheckedByItsVersionInstalledOnceThenFoundCurrent) {
  InstalledFolder folder("brelvo-versions");
  const fs::path dir = folder.Dir();
  folder.UseOwnSessionAndFolders("brelvo-versions-" + std::to_string(::getpid()));

  updatepeers::TempFolder served("brelvo-versions-served");
  fs::copy_file(POS_NEXT_PROGRAM, served / "pos");
  std::ofstream(served / "updatefile.xml") << fmt::format(
      "<?xml version=\"1.0\"?>\n<UPDATEINFO><GENERAL><VERSION>{0}</VERSION>"
      "<SELFUPDATE>false</SELFUPDATE><CHECKSEPARATELY>true</CHECKSEPARATELY></GENERAL><FILES>"
      "<FILE name=\"station\" location=\"%approot%/pos\" version=\"{0}\" check=\"version\">"
      "<ACTION type=\"download\"><LOCATION>%updateserverurl%/pos</LOCATION>"
      "<DESTINATION>pos</DESTINATION></ACTION>"
      "<ACTION type=\"copy\"><OLDLOCATION>%updatertemproot%pos</OLDLOCATION>"
      "<NEWLOCATION>%approot%/pos</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION>"
      "</FILE></FILES></UPDATEINFO>",
      POS_NEXT_VERSION);
  updatepeers::NginxPeer nginx(updatepeers::NginxPeer::Options{served.path().string()});

  pos::utils::UpdaterConfig c;
  c.RunMode = "hidden";
  c.SelfUpdate = "http://127.0.0.1:1/soft_update/updater_self_update_config.xml";
  c.URL = nginx.Base() + "/updatefile.xml";
  c.ServerTimeout = 10000;
  c.Name = "Shop";
  c.Version = "1.0.0.0";
  c.Location = (dir / "pos").string();
  c.ProxyType = "directconnection";
  ASSERT_TRUE(pos::utils::WriteUpdaterConfig(dir.string(), c));
  const std::string installed = Bytes(dir / "pos");
  const std::string next = Bytes(POS_NEXT_PROGRAM);
  ASSERT_NE(installed, next);
  const fs::path log_file = dir / "update" / "Shop_Updater.log";
  const std::string updater_lines = LogVersionLines("UPDATER INFO", "Brelvo", CORVANE_FILE_VERSION);

  Ran r = folder.Run({}, 60s, "update/Brelvo");
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  std::string log = LogText(log_file);
  EXPECT_THAT(log, ::testing::StartsWith(updater_lines));
  EXPECT_THAT(log, HasSubstr(LogVersionLines("APPLICATION INFO", "pos", CORVANE_FILE_VERSION)));
  EXPECT_THAT(log, HasSubstr(fmt::format("Local/Cloud version:{}-{}", CORVANE_FILE_VERSION,
                                         POS_NEXT_VERSION)));
  EXPECT_EQ(Bytes(dir / "pos"), next) << log;

  // The next run takes the application's version from the installed file itself.
  c.Version = (dir / "pos").string();
  ASSERT_TRUE(pos::utils::WriteUpdaterConfig(dir.string(), c));
  r = folder.Run({}, 60s, "update/Brelvo");
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  log = LogText(log_file);
  EXPECT_THAT(log, HasSubstr(fmt::format("{:<36}{}\r\n", "AppVersion", POS_NEXT_VERSION)));
  EXPECT_THAT(log, ::testing::StartsWith(updater_lines));
  EXPECT_THAT(log, HasSubstr(LogVersionLines("APPLICATION INFO", "pos", POS_NEXT_VERSION)));
  EXPECT_THAT(log, HasSubstr(fmt::format("Local/Cloud version:{0}-{0}", POS_NEXT_VERSION)));
  EXPECT_THAT(log, HasSubstr("No new version of Shop is found"));
  EXPECT_THAT(log, Not(HasSubstr("TASK_DOWNLOAD")));
  EXPECT_EQ(Bytes(dir / "pos"), next);
}

}  // namespace
}  // namespace corvane::testing
