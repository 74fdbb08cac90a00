// Brelvo from an installed program folder, updating an application from nginx on loopback, killed
// (SIGKILL) in the middle of an installation of a few hundred files: its state lies in the user's
// state home, so a restart (which may empty /tmp and $TMPDIR) takes none of it, and its next start
// rolls the cut-off installation back before anything else, leaving nothing of it in the
// application folder, also nothing of an archive it unzipped there. A recovery that one file
// blocks keeps its journal and says so, refuses a new installation over it, and succeeds once the
// block is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/encoding.h"
#include "platform/file_test_support.h"
#include "tests/installed_folder.h"
#include "tools/update-peers/peers.h"
#include "updater/update/stuck_release_fixture.h"
#include "updater/update/zip_test_support.h"

namespace {

using platform::FileBytes;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brelvo::testing::StuckRelease;
using corvane::testing::InstalledFolder;

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = FileBytes(e.path());
  }
  return files;
}

class KillRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<InstalledFolder>("recovery");
    static int runs = 0;
    name_ = "KillRecovery" + std::to_string(::getpid()) + "-" + std::to_string(runs++);
    folder_->SetEnv("XDG_SESSION_ID", name_);
    folder_->SetEnv("QT_QPA_PLATFORM", "offscreen");
    // No state home of its own: the default one below $HOME, here a folder of the test's in its
    // working folder (the build folder under ctest), away from the temporary folders.
    home_ = fs::current_path() / ("home-" + name_);
    fs::remove_all(home_);
    fs::create_directories(home_);
    folder_->SetEnv("HOME", home_.string());
    folder_->SetEnv("XDG_STATE_HOME", "");
    folder_->SetEnv("TMPDIR", (Dir() / "tmp").string());
    folder_->SetEnv("XDG_CONFIG_HOME", (Dir() / "config").string());
    for (const char* sub : {"tmp", "config"}) fs::create_directories(Dir() / sub);
    release_ = std::make_unique<StuckRelease>(Dir() / "release");
    Write(App() / "shop", "the application");
    // Release 2 begins with an archive unzipped into the application folder: it replaces a file
    // and adds a file and a folder.
    brelvo::testing::WriteZip(
        Dir() / "release/pack.zip",
        {{"shop", "release 2"}, {"added.txt", "release 2"}, {"doc/readme.txt", "release 2"}});
    nginx_ = std::make_unique<updatepeers::NginxPeer>(
        updatepeers::NginxPeer::Options{(Dir() / "release").string()});
    Write(folder_->Dir() / "update/updater.ini",
          "[UPDATER]\r\nRUNMODE=hidden\r\nSELFUPDATE=" + nginx_->Base() +
              "/none.xml\r\n[UPDATEINFO]\r\nURL=" + nginx_->Base() +
              "/updatefile.xml\r\n[APPLICATION]\r\nNAME=" + name_ +
              "\r\nVERSION=1.0\r\nLOCATION=" + (App() / "shop").string() + "\r\n");
    before_ = Tree(App());
  }

  void TearDown() override {
    nginx_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  const fs::path& Dir() const { return folder_->Dir(); }
  fs::path App() const { return Dir() / "release/app"; }
  // The updater's temporary folder of the application's version 1.0.
  fs::path UpdaterTemp() const {
    return home_ / ".local/state/corvane/temp" / ("updater_temp_" + name_) / "1.0";
  }
  fs::path Journal() const { return UpdaterTemp() / "installjournal.txt"; }

  // The description served next: release 2 (downloaded from nginx), or nothing newer.
  void Offer(bool release_2) {
    Write(Dir() / "release/updatefile.xml",
          "<UPDATEINFO><GENERAL><VERSION>" + std::string(release_2 ? "2.0" : "1.0") +
              "</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK><SELFUPDATE>false</SELFUPDATE>"
              "</GENERAL><FILES>" +
              (release_2 ? Unzip() + release_->Files(nginx_->Base()) : "") +
              "</FILES></UPDATEINFO>");
  }

  std::string Unzip() const {
    return "<FILE name=\"pack\"><ACTION type=\"unzip\"><LOCATION>" +
           (Dir() / "release/pack.zip").string() + "</LOCATION><DESTINATION>" + App().string() +
           "</DESTINATION></ACTION></FILE>\n";
  }

  // Starts Brelvo on release 2 and kills it in the middle of its installation.
  void KillInTheMiddleOfTheInstallation() {
    Offer(true);
    const pid_t updater = folder_->Start({}, "update/Brelvo");
    release_->KillAtTheStuckFile(updater);
    ASSERT_FALSE(HasFatalFailure()) << Log();
    ASSERT_TRUE(fs::exists(Journal())) << Log();
  }

  // A whole run of Brelvo; its log.
  std::string RunToItsEnd() {
    auto end = folder_->WaitEnd(folder_->Start({}, "update/Brelvo"), 60s);
    EXPECT_TRUE(end.has_value()) << "the run did not end";
    if (end) {
      EXPECT_TRUE(end->Exited(0));
    }
    return Log();
  }

  // The UTF-16 log of the last run as UTF-8.
  std::string Log() const {
    std::string bytes = FileBytes(Dir() / "update" / (name_ + "_Updater.log"));
    if (bytes.size() < 2) return "";
    return platform::ToUtf8(bytes.substr(2), "UTF-16LE").value_or("");
  }

  std::unique_ptr<InstalledFolder> folder_;
  std::string name_;
  fs::path home_;
  std::unique_ptr<StuckRelease> release_;
  std::unique_ptr<updatepeers::NginxPeer> nginx_;
  std::map<std::string, std::string> before_;
};

TEST_F(KillRecoveryTest, CutOffInstallationSurvivesARestartAndIsRolledBackByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(KillInTheMiddleOfTheInstallation());
  // Nothing of the run lies below $TMPDIR; a restart may empty it (and /tmp) whole.
  for (const auto& e : fs::recursive_directory_iterator(Dir() / "tmp")) {
    ADD_FAILURE() << "left below $TMPDIR: " << e.path();
  }
  fs::remove_all(Dir() / "tmp");
  fs::create_directories(Dir() / "tmp");
  // What a kill between a new file's link beside its target and the rename over it leaves (for a
  // file the release replaces and one it adds), and a user's file of a name like ours.
  fs::create_hard_link(release_->Target(4), App() / ".f4.~link");
  Write(App() / ".f1.~link", "release 2 of file 1");
  Write(App() / ".notes.~link", "the user's");
  before_[".notes.~link"] = "the user's";
  // What a kill inside the unzip leaves: the hidden new file of an entry half written, for one
  // that replaces a file and one that adds one.
  ASSERT_EQ(FileBytes(App() / "doc/readme.txt"), "release 2");
  Write(App() / ".shop.~new", "half of");
  Write(App() / "doc/.readme.txt.~new", "half of");

  // The next start, when the server offers nothing newer: it rolls back first, then ends.
  Offer(false);
  const std::string log = RunToItsEnd();
  EXPECT_NE(log.find("INTERRUPTED INSTALLATION ROLLED BACK"), std::string::npos) << log;
  EXPECT_TRUE(Tree(App()) == before_) << "not the earlier release byte for byte, or a leftover";
  EXPECT_FALSE(fs::exists(App() / "doc")) << "the folder the archive added";
  release_->ExpectTheEarlierRelease();
  EXPECT_FALSE(fs::exists(Journal()));
}

TEST_F(KillRecoveryTest, RecoveryBlockedByOneFileKeepsItsJournalUntilTheBlockIsLifted) {
  ASSERT_NO_FATAL_FAILURE(KillInTheMiddleOfTheInstallation());
  // A folder in the place of a file that release 2 has replaced: it can't be put back.
  const fs::path blocked = release_->Target(0);
  fs::remove(blocked);
  Write(blocked / "in the way", "");

  // The next start, with release 2 still offered: the recovery stops at the block, says so and
  // refuses the new installation.
  std::string log = RunToItsEnd();
  EXPECT_NE(log.find("CRollback::PerformAction: not restored " + blocked.string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INTERRUPTED INSTALLATION NOT ROLLED BACK WHOLE"), std::string::npos);
  EXPECT_NE(log.find("no new installation starts over it"), std::string::npos);
  EXPECT_EQ(log.find("CUpdateProcess::OnTaskComplete: TASK_INSTALL DONE"), std::string::npos);
  EXPECT_TRUE(fs::exists(Journal()));
  EXPECT_EQ(before_.at("f2"), FileBytes(release_->Target(2))) << "the other files are put back";

  fs::remove_all(blocked);
  Offer(false);
  log = RunToItsEnd();
  EXPECT_NE(log.find("INTERRUPTED INSTALLATION ROLLED BACK"), std::string::npos) << log;
  EXPECT_TRUE(Tree(App()) == before_) << "not the earlier release byte for byte";
  EXPECT_FALSE(fs::exists(Journal()));
}

}  // namespace
