// Brelvo replacing itself, from an installed program folder against nginx on loopback: release 2
// comes with a newer updater (a second build of Brelvo stamped with the next version). After the
// run, in every run mode, update/Brelvo is that updater byte for byte, nothing is left beside it,
// and it starts: the next run's log shows its version. A new updater that fails its SHA-256
// leaves the old one. A copier ended in the middle of its copy leaves the old updater; the next
// copier run removes the cut-off copy before it writes and leaves nothing beside the new one.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/file_digest.h"
#include "platform/process.h"
#include "tests/installed_folder.h"
#include "tests/x_display.h"
#include "tools/update-peers/peers.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The names in the folder that begin with ".Brelvo" (what a copier writes beside the updater).
std::vector<std::string> BesideTheUpdater(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".Brelvo")) names.push_back(name);
  }
  return names;
}

ino_t Inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<InstalledFolder>("selfupdate");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    session_ = "self-update-" + std::to_string(::getpid()) + "-" + name;
    folder_->UseOwnSessionAndFolders(session_);
    fs::create_directories(Dir() / "app");
    fs::copy_file(FAKE_APPLICATION, Dir() / "app/shop");
    std::ofstream(Dir() / "app/data.txt") << "release 1\n";
    old_updater_ = Bytes(Updater());
    new_updater_ = Bytes(BRELVO_NEXT_PROGRAM);
    ASSERT_NE(old_updater_, new_updater_);
  }

  const fs::path& Dir() const { return folder_->Dir(); }
  fs::path Updater() const { return Dir() / "update/Brelvo"; }
  fs::path OsTemp() const { return Dir() / "state/corvane/temp"; }

  // Serves release 2 (data.txt) with self-updates on, and the self-update description naming
  // the next updater with `digest` (none when empty).
  void Offer(bool rollback, const std::string& digest) {
    served_ = std::make_unique<updatepeers::TempFolder>("self-update-served");
    std::ofstream(*served_ / "data.txt") << "release 2\n";
    fs::copy_file(BRELVO_NEXT_PROGRAM, *served_ / "Brelvo");
    std::ofstream(*served_ / "updatefile.xml") << fmt::format(
        "<?xml version=\"1.0\"?>\n<UPDATEINFO><GENERAL><VERSION>2.0.0.0</VERSION>"
        "<SELFUPDATE>true</SELFUPDATE><ENABLEROLLBACK>{}</ENABLEROLLBACK></GENERAL><FILES>"
        "<FILE name=\"data\" location=\"%approot%/data.txt\">"
        "<ACTION type=\"download\"><LOCATION>%updateserverurl%/data.txt</LOCATION>"
        "<DESTINATION>data.txt</DESTINATION></ACTION>"
        "<ACTION type=\"copy\"><OLDLOCATION>%updatertemproot%data.txt</OLDLOCATION>"
        "<NEWLOCATION>%approot%/data.txt</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION>"
        "</FILE></FILES></UPDATEINFO>",
        rollback ? "true" : "false");
    nginx_ = std::make_unique<updatepeers::NginxPeer>(
        updatepeers::NginxPeer::Options{served_->path().string()});
    std::ofstream(*served_ / "selfupdate.xml")
        << "<SELFUPDATE><VERSION>" << BRELVO_NEXT_VERSION << "</VERSION><LOCATION>"
        << nginx_->Base() << "/Brelvo</LOCATION>"
        << (digest.empty() ? "" : "<SHA256>" + digest + "</SHA256>") << "</SELFUPDATE>";
  }
  static std::string NewUpdaterDigest() {
    return platform::FileDigestHex(platform::DigestKind::kSha256, BRELVO_NEXT_PROGRAM).value_or("");
  }

  void WriteSettings(const std::string& run_mode) {
    std::ofstream(Dir() / "update/updater.ini", std::ios::binary)
        << "[UPDATER]\r\nRUNMODE=" << run_mode
        << "\r\nLANGUAGE=english\r\nSELFUPDATE=" << nginx_->Base()
        << "/selfupdate.xml\r\n[UPDATEINFO]\r\nURL=" << nginx_->Base()
        << "/updatefile.xml\r\nSERVERTIMEOUT=10000\r\n[APPLICATION]\r\nNAME=Shop\r\n"
        << "VERSION=1.0.0.0\r\nLOCATION=" << (Dir() / "app/shop").string() << "\r\n";
  }

  Ran Brelvo(const std::vector<std::string>& args = {}) {
    return folder_->Run(args, 60s, "update/Brelvo");
  }
  std::string Log() const { return LogText(Dir() / "update/Shop_Updater.log"); }

  // Waits at most `limit` until the updater's file has been replaced (another file at its name).
  bool WaitForReplacement(ino_t old_inode, std::chrono::milliseconds limit) const {
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until;) {
      if (Inode(Updater()) != old_inode) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<InstalledFolder> folder_;
  std::unique_ptr<updatepeers::TempFolder> served_;
  std::unique_ptr<updatepeers::NginxPeer> nginx_;
  std::string session_;
  std::string old_updater_;
  std::string new_updater_;
};

// How a run is made, and what it needs.
struct RunMode {
  const char* name;
  const char* mode;
  bool rollback;
  bool digest;
  enum Screen { kNone, kXDisplay, kOffscreenAutopilot } screen;

  friend void PrintTo(const RunMode& m, std::ostream* os) { *os << m.name; }
};

class SelfUpdateInEveryMode : public SelfUpdate, public ::testing::WithParamInterface<RunMode> {};

TEST_P(SelfUpdateInEveryMode, ReplacesTheUpdaterWhichThenRunsTheNextUpdate) {
  const RunMode& m = GetParam();
  std::unique_ptr<XDisplay> display;
  if (m.screen == RunMode::kXDisplay) {
    display = std::make_unique<XDisplay>();
    folder_->SetEnv("DISPLAY", display->Name());
    folder_->SetEnv("QT_QPA_PLATFORM", "xcb");
  } else if (m.screen == RunMode::kOffscreenAutopilot) {
    folder_->SetEnv("QT_QPA_PLATFORM", "offscreen");
    folder_->SetEnv("BRELVO_AUTOPILOT", (Dir() / "pictures").string());
  }
  Offer(m.rollback, m.digest ? NewUpdaterDigest() : "");
  WriteSettings(m.mode);
  const ino_t old_inode = Inode(Updater());

  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  const std::string log = Log();
  EXPECT_EQ(Bytes(Dir() / "app/data.txt"), "release 2\n") << log;
  const std::string copier = (OsTemp() / "Quillet").string();
  EXPECT_THAT(log, HasSubstr("CUpdateProcess::HandleEvent - EVENTACTION_RUN  (LOCATION:" + copier +
                             ")(PARAMETERS:\"" + (OsTemp() / "Brelvo").string() + "\" \"" +
                             Updater().string() + "\")"));
  ASSERT_TRUE(WaitForReplacement(old_inode, 30s)) << log;
  EXPECT_TRUE(Bytes(Updater()) == new_updater_) << "byte for byte the new updater";
  EXPECT_EQ(fs::status(Updater()).permissions(), fs::status(BRELVO_NEXT_PROGRAM).permissions());
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::IsEmpty());

  // The new updater runs the next update: nothing newer, and its own version in the log.
  folder_->SetEnv("BRELVO_AUTOPILOT", "");
  r = Brelvo({"-mode", "hidden"});
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  const std::string next_log = Log();
  EXPECT_THAT(next_log, ::testing::StartsWith(
                            LogVersionLines("UPDATER INFO", "Brelvo", BRELVO_NEXT_VERSION)));
  EXPECT_THAT(next_log, HasSubstr("No new version of Shop is found"));
  EXPECT_FALSE(fs::exists(copier)) << "the next start removes the copier";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SelfUpdateInEveryMode,
    ::testing::Values(
        RunMode{"HiddenWithRollbackAndDigest", "hidden", true, true, RunMode::kNone},
        RunMode{"HiddenWithoutRollbackOrDigest", "hidden", false, false, RunMode::kNone},
        RunMode{"VerySilent", "verysilent", true, true, RunMode::kXDisplay},
        RunMode{"Silent", "silent", true, false, RunMode::kXDisplay},
        RunMode{"FullWithAutopilot", "full", true, true, RunMode::kOffscreenAutopilot}),
    [](const ::testing::TestParamInfo<RunMode>& info) { return std::string(info.param.name); });

TEST_F(SelfUpdate, ANewUpdaterThatFailsItsDigestLeavesTheOldOne) {
  Offer(true, std::string(64, '0'));
  WriteSettings("hidden");
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("digest mismatch of "));
  EXPECT_THAT(log, HasSubstr("CUpdateProcess::StartTask: TASK_ROLLBACK"));
  EXPECT_THAT(log, Not(HasSubstr("EVENTACTION_RUN")));
  EXPECT_TRUE(Bytes(Updater()) == old_updater_);
  EXPECT_EQ(Bytes(Dir() / "app/data.txt"), "release 1\n");
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::IsEmpty());
}

// The copier, as the ending updater starts it, ended (SIGKILL) while it writes the new updater
// beside the old one: the old updater stays whole. The cut-off copy stays until the next copier
// run, which removes it, and what copiers of earlier builds left (".Brelvo.XXXXXX"), before it
// writes.
TEST_F(SelfUpdate, ACopierEndedInTheMiddleOfItsCopyLeavesTheOldUpdater) {
  fs::create_directories(OsTemp());
  const fs::path source = OsTemp() / "Brelvo";
  fs::copy_file(BRELVO_NEXT_PROGRAM, source);
  const std::vector<std::string> args = {source.string(), Updater().string()};

  folder_->SetEnv("LD_PRELOAD", STALL_WRITE_LIBRARY);
  // Under the address sanitizer the preloaded library comes before its run-time.
  const char* asan = std::getenv("ASAN_OPTIONS");
  folder_->SetEnv("ASAN_OPTIONS",
                  std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  folder_->SetEnv("STALL_WRITE_PATH_PART", "/update/.Brelvo");
  const pid_t copier = folder_->Start(args, COPIER_PROGRAM);
  bool writing = false;
  for (int i = 0; i < 1000 && !writing; ++i) {
    for (const std::string& name : BesideTheUpdater(Dir() / "update")) {
      std::error_code ec;
      writing = writing || fs::file_size(Dir() / "update" / name, ec) > 0;
    }
    if (!writing) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(writing) << "the copier did not begin its copy";
  ASSERT_FALSE(platform::Kill(copier, platform::Signal::kKill));
  auto end = folder_->WaitEnd(copier, 10s);
  ASSERT_TRUE(end && end->signaled);
  EXPECT_TRUE(Bytes(Updater()) == old_updater_);
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::SizeIs(1)) << "the cut-off copy";

  // The updater's next start removes the cut-off copy, and a copier run then also removes what
  // copiers of earlier builds left.
  folder_->SetEnv("LD_PRELOAD", "");
  Offer(true, "");
  WriteSettings("hidden");
  (void)Brelvo({"-checkforupdates"});
  EXPECT_TRUE(Bytes(Updater()) == old_updater_);
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::IsEmpty());

  std::ofstream(Dir() / "update/.Brelvo.a1B2c3") << "an earlier copier's cut-off copy";
  Ran r = folder_->Run(args, 60s, COPIER_PROGRAM);
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  EXPECT_TRUE(Bytes(Updater()) == new_updater_);
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace corvane::testing
