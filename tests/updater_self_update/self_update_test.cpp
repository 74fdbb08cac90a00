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
#include <functional>
#include <memory>
#include <thread>

#include "platform/file_digest.h"
#include "platform/process.h"
#include "platform/process_table.h"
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

// Polls `ready` for at most 20 s, far above the time what it waits for takes.
bool WaitUntil(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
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

  // A program of the folder started in another login session than the folder's programs, with
  // the folder's state, configuration and data folders.
  platform::SpawnOptions InOtherSession(const std::string& program,
                                        std::vector<std::string> args) const {
    platform::SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    o.dir = Dir().string();
    o.env = {{"XDG_SESSION_ID", session_ + "-other"},
             {"XDG_STATE_HOME", (Dir() / "state").string()},
             {"XDG_CONFIG_HOME", (Dir() / "config").string()},
             {"XDG_DATA_HOME", (Dir() / "data").string()},
             {"LD_PRELOAD", ""}};
    o.out = platform::Stdio::kNull;
    o.err = platform::Stdio::kNull;
    return o;
  }
  std::vector<std::string> CopierArgs() const {
    return {(OsTemp() / "Brelvo").string(), Updater().string()};
  }
  // Starts the copier as the ending updater does, its first write into its copy beside the
  // updater stalled; its pid once that copy has bytes, -1 when it did not begin to write.
  pid_t StartStalledCopier() {
    fs::create_directories(OsTemp());
    fs::copy_file(BRELVO_NEXT_PROGRAM, OsTemp() / "Brelvo", fs::copy_options::overwrite_existing);
    folder_->SetEnv("LD_PRELOAD", STALL_WRITE_LIBRARY);
    // Under the address sanitizer the preloaded library comes before its run-time.
    const char* asan = std::getenv("ASAN_OPTIONS");
    folder_->SetEnv("ASAN_OPTIONS",
                    std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    folder_->SetEnv("STALL_WRITE_PATH_PART", "/update/.Brelvo");
    const pid_t copier = folder_->Start(CopierArgs(), COPIER_PROGRAM);
    const bool writing = WaitUntil([&] {
      for (const std::string& name : BesideTheUpdater(Dir() / "update")) {
        std::error_code ec;
        if (fs::file_size(Dir() / "update" / name, ec) > 0) return true;
      }
      return false;
    });
    return writing ? copier : -1;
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
// beside the old one: the old updater stays whole. The cut-off copy stays until the next start of
// the updater, which removes it once no copier holds the copiers' lock.
TEST_F(SelfUpdate, ACopierEndedInTheMiddleOfItsCopyLeavesTheOldUpdater) {
  const pid_t copier = StartStalledCopier();
  ASSERT_GT(copier, 0) << "the copier did not begin its copy";
  ASSERT_FALSE(platform::Kill(copier, platform::Signal::kKill));
  auto end = folder_->WaitEnd(copier, 10s);
  ASSERT_TRUE(end && end->signaled);
  EXPECT_TRUE(Bytes(Updater()) == old_updater_);
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::SizeIs(1)) << "the cut-off copy";

  folder_->SetEnv("LD_PRELOAD", "");
  Offer(true, "");
  WriteSettings("hidden");
  (void)Brelvo({"-checkforupdates"});
  EXPECT_TRUE(Bytes(Updater()) == old_updater_);
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::IsEmpty());

  Ran r = folder_->Run(CopierArgs(), 60s, COPIER_PROGRAM);
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  EXPECT_TRUE(Bytes(Updater()) == new_updater_);
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::IsEmpty());
}

// Copiers and updaters of other login sessions: while one copier writes beside the updater, an
// updater that starts in another session leaves its half-written copy alone, and a second copier
// of another session waits for the lock instead of removing or renaming that copy. Once the first
// is gone (cut off), the second removes what it left and puts the whole new updater in place.
TEST_F(SelfUpdate, OneCopierAtATimePerUpdaterAcrossLoginSessions) {
  const pid_t first = StartStalledCopier();
  ASSERT_GT(first, 0) << "the copier did not begin its copy";
  const std::vector<std::string> writing = BesideTheUpdater(Dir() / "update");
  ASSERT_EQ(writing.size(), 1u);
  const fs::path half = Dir() / "update" / writing[0];
  const ino_t half_inode = Inode(half);

  Offer(true, "");
  WriteSettings("hidden");
  auto updater = platform::Spawn(InOtherSession(Updater().string(), {"-checkforupdates"}));
  ASSERT_TRUE(updater.has_value());
  ASSERT_TRUE(platform::Wait(updater->pid).has_value());
  EXPECT_EQ(Inode(half), half_inode) << "an updater that started removed a copy being written";

  platform::SpawnOptions o = InOtherSession(COPIER_PROGRAM, CopierArgs());
  o.err = platform::Stdio::kPipe;
  auto second = platform::Spawn(o);
  ASSERT_TRUE(second.has_value());
  // Its first line says that it waits (it would end after its wait without the first's end).
  std::string said;
  char c;
  while (said.find('\n') == std::string::npos && ::read(second->stderr_fd, &c, 1) == 1) said += c;
  EXPECT_THAT(said, HasSubstr("waiting for another copier"));
  EXPECT_EQ(Inode(half), half_inode) << "the second copier touched the first one's copy";
  EXPECT_TRUE(Bytes(Updater()) == old_updater_);

  ASSERT_FALSE(platform::Kill(first, platform::Signal::kKill));
  ASSERT_TRUE(folder_->WaitEnd(first, 10s));
  auto status = platform::Wait(second->pid);
  said += ReadFd(second->stderr_fd);
  second->ClosePipes();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited(0)) << said;
  EXPECT_TRUE(Bytes(Updater()) == new_updater_);
  EXPECT_THAT(BesideTheUpdater(Dir() / "update"), ::testing::IsEmpty());
}

// The copier reads the end of its wait for the updater: one that still runs when the wait is
// over is not replaced, and the copier says so and fails; once it has ended, the copy goes ahead.
TEST(Copier, DoesNotReplaceAnUpdaterThatStillRuns) {
  updatepeers::TempFolder dir("copier-wait");
  const fs::path target = dir.path() / "Brelvo";
  const fs::path source = dir.path() / "new";
  fs::copy_file("/bin/sleep", target);
  std::ofstream(source) << "the new updater";
  platform::SpawnOptions running;
  running.program = target.string();
  running.args = {"600"};
  auto updater = platform::Spawn(running);
  ASSERT_TRUE(updater.has_value());
  ASSERT_TRUE(WaitUntil([&] { return platform::IsProcessRunningAt(target.string()); }));
  const std::string before = Bytes(target);

  platform::SpawnOptions o;
  o.program = COPIER_PROGRAM;
  o.args = {source.string(), target.string()};
  o.env = {{"QUILLET_WAIT_MS", "300"}};
  o.err = platform::Stdio::kPipe;
  auto copier = platform::Spawn(o);
  ASSERT_TRUE(copier.has_value());
  const std::string said = ReadFd(copier->stderr_fd);
  copier->ClosePipes();
  auto status = platform::Wait(copier->pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited(1));
  EXPECT_THAT(said, HasSubstr("still runs; it is not replaced"));
  EXPECT_THAT(Bytes(dir.path() / "Quillet.log"), HasSubstr("still runs; it is not replaced"))
      << "the message outlives a standard error that nobody reads";
  EXPECT_TRUE(Bytes(target) == before) << "replaced under a running updater";

  platform::Kill(updater->pid, platform::Signal::kKill);
  (void)platform::Wait(updater->pid);
  auto again = platform::Spawn(o);
  ASSERT_TRUE(again.has_value());
  const std::string said_again = ReadFd(again->stderr_fd);
  again->ClosePipes();
  status = platform::Wait(again->pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited(0)) << said_again;
  EXPECT_EQ(Bytes(target), "the new updater");
}

}  // namespace
}  // namespace corvane::testing
