/*
 * Runs the application object against real files, mutexes and folder locks, and judges it by its
 * exit code, its log file, the dialogs it asked for and the tasks it made. A fixture test writes a
 * settings file into its own folder, starts the updater on it, and then reads back the log, the
 * recorded dialogs and the journal of the scripted tasks. Settings, paths, run state and log are
 * process-wide singletons, so they are reset before each test, and again inside tests that
 * simulate several starts. A test that needs the temporary folder or a lock path before its first
 * run must call InitSystemPaths itself. The cancel test uses real tasks and a child process,
 * because that run ends its process.
 */
#include "updater/process/updater_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "platform/env_test_support.h"
#include "platform/file_lock.h"
#include "platform/file_test_support.h"
#include "platform/named_object.h"
#include "platform/process.h"
#include "updater/core/dialogs.h"
#include "updater/core/left_threads.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/process/check_for_updates_process.h"
#include "updater/process/mode_hidden.h"
#include "updater/process/process_test_support.h"

namespace brelvo {
namespace {

using platform::FileBytes;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::ScriptedTasks;
using fakes::TaskScript;
using Strings = std::vector<std::string>;

// The priority comes from the chain of ifs in SelectMode, not from the position on the line: both
// orders of -restore and -proxysettings give the proxy settings.
TEST(ModeSwitch, RecognisedSwitchesDecideInTheirOrder) {
  struct Case {
    const char* line;
    UpdaterMode want;
  };
  // Two cases hold a switch's text inside a value: "-log" within a path and "-restore" at the
  // start of a quoted name. Both must stay kUpdate, which is also the answer for a line that the
  // parser rejects.
  for (const Case& c : {
           Case{"", UpdaterMode::kUpdate},
           Case{"-restore -proxysettings", UpdaterMode::kProxySettings},
           Case{"-proxysettings -restore", UpdaterMode::kProxySettings},
           Case{"-checkforupdates -log", UpdaterMode::kLogViewer},
           Case{"-CHECKFORUPDATES", UpdaterMode::kCheckForUpdates},
           Case{"-updatefile /srv/x-log/u.xml", UpdaterMode::kUpdate},
           Case{"-appname \"-restore shop\" -mode hidden", UpdaterMode::kUpdate},
           Case{"-service", UpdaterMode::kUpdate},
       }) {
    EXPECT_EQ(SelectMode(c.line), c.want) << c.line;
  }
}

// Hours have no upper bound and no padding, while the other fields keep their width: 61001 ms is 1
// minute, 1 second and 1 ms, and 100 hours plus 59999 ms gives "100:00:59:999".
TEST(ModeSwitch, DurationsAndJoinedArguments) {
  EXPECT_EQ(FormatDuration(3600000), "1:00:00:000");
  EXPECT_EQ(FormatDuration(61001), "0:01:01:001");
  EXPECT_EQ(FormatDuration(999), "0:00:00:999");
  EXPECT_EQ(FormatDuration(100LL * 3600000 + 59999), "100:00:59:999");
  // The empty word must come out as a pair of quotes; without them "-mode" would be followed
  // directly by "-log" and would lose its value.
  EXPECT_EQ(JoinCommandLine({"-appname", "my shop", "-mode", "", "-log"}),
            "-appname \"my shop\" -mode \"\" -log");
}

// What the dialogs were asked for.
struct RecordingDialogs : UpdaterDialogs {
  // Error texts are kept whole, apart from the call names, so that a test can check the wording
  // and the masking of passwords.
  void ShowError(const MessageDialogTexts& t) override { errors.push_back(t); }
  void SelectLanguage() override { calls.push_back("language"); }
  void RunProxySettings() override { calls.push_back("proxy"); }
  // Leaves the registry untouched, so a -restore run in these tests goes no further than the
  // request for the dialog.
  void RunRestore(platform::RegistryStore&) override { calls.push_back("restore"); }
  void RunLogViewer() override { calls.push_back("log"); }
  std::vector<MessageDialogTexts> errors;
  Strings calls;
};

class UpdaterAppTest : public ::testing::Test {
 protected:
  // The process id and the test name in the folder's name keep parallel test processes apart; the
  // folder is emptied first in case an earlier process with the same id left one.
  void SetUp() override {
    ResetSingletonsForTests();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("brelvo_app_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    ::setenv("XDG_SESSION_ID", ("brelvo-app-" + std::to_string(::getpid())).c_str(), 1);
    // The guard is held in an optional so that TearDown can end it at a chosen moment, after the
    // folder it points into is gone.
    state_home_.emplace().Set("XDG_STATE_HOME", (dir_ / "state").string());
    // The application name decides the mutex, the log file and the update folder. With the first
    // 12 characters of the test name, SecondUpdaterForTheSame... becomes "AppTestSecondUpdate".
    app_name_ = "AppTest" + name.substr(0, 12);
    ini_ = dir_ / "updater.ini";
    // Starts from an empty path, which lets the parameter error test show that no settings file
    // was chosen.
    CRunState::GetInstance().SetSettingsFile("");
  }
  // The log lies in the updater's folder and not in dir_, so it is removed by itself, after it has
  // been closed.
  void TearDown() override {
    CLog::GetInstance().Close();
    fs::remove(LogPath());
    fs::remove_all(dir_);
    state_home_.reset();
  }

  // The given lines come last and so belong to the [APPLICATION] section. The name is read from
  // app_name_ at the time of the call: a test that changes it must write the file again. The
  // credentials in the url are there for the test that looks for them in the log.
  void WriteIni(const std::string& application_lines) {
    std::ofstream(ini_) << "[UPDATER]\r\nrunmode=hidden\r\n[UPDATEINFO]\r\n"
                        << "url=http://user:pw@127.0.0.1/u.xml\r\n[APPLICATION]\r\nname="
                        << app_name_ << "\r\n"
                        << application_lines;
  }
  // Valid once the system paths are set, by a run or by InitSystemPaths, because it builds on the
  // updater's folder.
  fs::path LogPath() const {
    return fs::path(CPaths::GetInstance().GetUpdaterRoot()) / (app_name_ + "_Updater.log");
  }
  // The services of these tests: the recording dialogs, the hidden window without its pauses.
  UpdaterServices Services(TaskThreadMaker maker = nullptr, ProcessRunner* runner = nullptr) {
    // The services hold plain pointers to the fixture's dialogs and to the runner, so both must
    // outlive the application object. Without a maker the scripted tasks stand in, and what they
    // make is noted in journal_.
    UpdaterServices services{.dialogs = &dialogs_,
                             .runner = runner,
                             .make_task = maker ? maker : ScriptedTasks(&journal_)};
    // Giving a window for "hidden" replaces the default one, whose waits would slow down the tests
    // that reach the main run.
    services.windows.Add("hidden", HiddenModeWindow(0ms, 0ms));
    return services;
  }
  // Builds a new application object for each call and destroys it on return, which gives up the
  // mutex and the folder lock. That is why a test can run the updater several times in a row.
  int Run(const std::string& arguments, TaskThreadMaker maker = nullptr) {
    CUpdaterApp app("-settingsfile " + ini_.string() + " " + arguments, Services(maker));
    return app.Run();
  }

  RecordingDialogs dialogs_;
  fakes::Journal journal_;
  std::optional<platform::EnvGuard> state_home_;
  fs::path dir_;
  fs::path ini_;
  std::string app_name_;
};

// An empty location gives no application folder: TakeFolderLock succeeds without a lock, and the
// main run itself reports the missing application, still with exit code 0.
TEST_F(UpdaterAppTest, EmptyApplicationLocationLogsTheErrorAndTheClosingLines) {
  WriteIni("location=\r\n");
  EXPECT_EQ(Run(""), 0);
  // Read as raw bytes, since the two bytes of the UTF-16 little-endian mark are what is checked
  // here.
  std::ifstream in(LogPath(), std::ios::binary);
  char bom[2] = {};
  in.read(bom, 2);
  EXPECT_EQ(std::string(bom, 2), "\xFF\xFE");
  Strings log = fakes::ReadLogLines(LogPath());
  // Seven header lines and six closing lines make 13. The assertion also guards the fixed indexes
  // below, such as log[9], the third closing line.
  ASSERT_EQ(log.size(), 13u);
  const std::string sep(61, '='), rule(37, '-');
  EXPECT_THAT(Strings(log.begin(), log.begin() + 7),
              ::testing::ElementsAre("UPDATER INFO", sep, sep, "", "APPLICATION INFO", sep,
                                     "Error:can not found app,exiting."));
  // Hours, minutes and seconds are fixed at zero, so the run has to end within a second; the
  // milliseconds vary, which is why the comparison below uses log[9] itself.
  EXPECT_TRUE(std::regex_match(log[9], std::regex(R"(Update took 0:00:00:\d{3} \(hh:mm:ss:ms\))")))
      << log[9];
  EXPECT_THAT(Strings(log.begin() + 7, log.end()),
              ::testing::ElementsAre("", rule, log[9], rule, "", "Close Updater"));
  EXPECT_THAT(journal_.With("made "), ::testing::IsEmpty());
}

TEST_F(UpdaterAppTest, MainRunWritesTheHeaderRunsTheProcessAndKeepsSecretsOut) {
  WriteIni("location=" + (dir_ / "app").string() + "\r\n");
  EXPECT_EQ(Run("-httppassword s3cret -httpusername bob"), 0);
  Strings log = fakes::ReadLogLines(LogPath());
  std::string all;
  // The lines are joined so that one search covers the whole log, both for the password from the
  // command line and for the credentials from the settings file's url.
  for (const std::string& l : log) all += l + "\n";
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
  EXPECT_EQ(all.find("user:pw"), std::string::npos);
  EXPECT_NE(all.find("-httppassword *** -httpusername bob"), std::string::npos) << all;
  EXPECT_THAT(journal_.With("made "), ::testing::ElementsAre("1", "6", "7"));

  // Finds a block by its heading; the indexes that follow count from there. For the paths, 0 is
  // the heading, 2 the first path, 24 the last one and 25 the closing separator.
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line); };
  auto paths = at("PATH SHOW");
  ASSERT_NE(paths, log.end());
  EXPECT_EQ(paths[2].substr(0, 36), fmt::format("{:<36}", "%updaterpath%"));
  EXPECT_EQ(paths[2].substr(36), CPaths::GetInstance().GetUpdaterPath());
  // The location names the application itself, so its root is the folder that holds it: dir_ for
  // dir_/app.
  EXPECT_EQ(paths[24], fmt::format("{:<36}{}", "%approot%", dir_.string()));
  EXPECT_EQ(paths[25], std::string(61, '='));
  auto settings = at("SETTING SHOW");
  ASSERT_NE(settings, log.end());
  EXPECT_EQ(settings[3], fmt::format("{:<36}{}", "AppName", app_name_));
  EXPECT_EQ(settings[9], std::string(61, '='));
  // Header lines carry no stamp, the process's lines do, the closing lines again none.
  const std::regex stamped(R"(\d\d:\d\d:\d\d:\d{3} => .*)");
  EXPECT_FALSE(std::regex_match(settings[9], stamped));
  EXPECT_TRUE(std::regex_match(settings[10], stamped)) << settings[10];
  // Six closing lines end the log, so size - 7 is the last line before them, written by the
  // process and therefore stamped.
  EXPECT_TRUE(std::regex_match(log[log.size() - 7], stamped));
  EXPECT_EQ(log.back(), "Close Updater");
}

// An installation or a restore cut off after it wrote the version: its journal puts the earlier
// settings file back with the files. Every mode undoes it at its start, and the run goes on from
// the settings read again: the version that the disk now records.
TEST_F(UpdaterAppTest, CutOffWorkIsUndoneByEveryModeAndTheRunGoesOnFromWhatTheDiskSays) {
  for (const char* mode : {"-restore", "", "-checkforupdates", "-log", "-proxysettings"}) {
    SCOPED_TRACE(mode);
    // The previous mode left version 1.0 in the settings and its folders in the paths; each mode
    // has to begin like a new start.
    ResetSingletonsForTests();
    dialogs_.calls.clear();
    const std::string earlier =
        "[UPDATER]\r\nrunmode=hidden\r\n[APPLICATION]\r\nname=" + app_name_ +
        "\r\nversion=1.0\r\nlocation=" + (dir_ / "app").string() + "\r\n";
    fs::create_directories(dir_ / "saved");
    std::ofstream(dir_ / "saved/updater.ini") << earlier;
    std::ofstream(dir_ / "saved/data.txt") << "release 1";
    std::ofstream(dir_ / "data.txt") << "release 2";
    WriteIni("version=2.0\r\nlocation=" + (dir_ / "app").string() + "\r\n");
    CPaths::GetInstance().InitSystemPaths();
    // The update folder is named after the version in the settings file. The cut-off work had
    // already written 2.0, so that is where the run looks for the journal.
    const fs::path temp =
        fs::path(CPaths::GetInstance().GetOsTempRoot()) / ("updater_temp_" + app_name_) / "2.0";
    fs::create_directories(temp);
    // Each journal line names the saved copy and then the file it goes back to, separated by tabs.
    // The settings file is among them, which is how the version returns to 1.0.
    std::ofstream(temp / "installjournal.txt")
        << "0\t" << (dir_ / "saved/updater.ini").string() << "\t" << ini_.string() << "\n"
        << "0\t" << (dir_ / "saved/data.txt").string() << "\t" << (dir_ / "data.txt").string()
        << "\n";
    // The exit code isn't compared, since it depends on the mode: a check answers with its own
    // result.
    Run(mode);
    EXPECT_EQ(FileBytes(dir_ / "data.txt"), "release 1");
    EXPECT_EQ(FileBytes(ini_), earlier);
    EXPECT_FALSE(fs::exists(temp / "installjournal.txt"));
    EXPECT_EQ(CSettings::GetInstance().GetAppVersion(), "1.0") << "the settings are read again";
    // Shows that the update folders were made again after the settings were read again; otherwise
    // the run would go on in the folder of 2.0.
    EXPECT_EQ(CPaths::GetInstance().GetUpdaterTempRoot(),
              (temp.parent_path() / "1.0").string() + "/");
    if (std::string(mode) == "-restore") {
      EXPECT_THAT(dialogs_.calls, ::testing::ElementsAre("restore"));
    }
    // Only the main run has its log open when it recovers; the other modes recover in Initialize,
    // before a log exists.
    if (std::string(mode).empty()) {
      EXPECT_TRUE(fakes::HasLine(fakes::Unstamped(fakes::ReadLogLines(LogPath())),
                                 "CUpdaterApp -> the settings are read again after the recovery: "
                                 "version 2.0 before, 1.0 now"));
    }
  }
}

TEST_F(UpdaterAppTest, SecondUpdaterForTheSameApplicationEndsAtOnceAndLeavesTheCopier) {
  WriteIni("location=" + (dir_ / "app").string() + "\r\n");
  // Must be the name that the application builds from its prefix and the application name; the
  // test holds it as a running updater would.
  auto held = platform::NamedMutex::Create("updater_" + app_name_);
  ASSERT_TRUE(held);
  CPaths::GetInstance().InitSystemPaths();
  const fs::path copier = fs::path(CPaths::GetInstance().GetOsTempRoot()) / "Quillet";
  std::ofstream(copier) << "copier";
  EXPECT_EQ(Run(""), 0);
  EXPECT_FALSE(fs::exists(LogPath()));
  // The copier stays because the start-up ends at the mutex, before the removal. The one that is
  // running may still need it.
  EXPECT_TRUE(fs::exists(copier));
  EXPECT_THAT(journal_.With("made "), ::testing::IsEmpty());

  // One for another application runs beside it, and removes the copier.
  app_name_ += "Other";
  // The first mutex is still held here; the new name gives another mutex, and LogPath follows the
  // new name too.
  WriteIni("location=" + (dir_ / "app").string() + "\r\n");
  EXPECT_EQ(Run(""), 0);
  EXPECT_TRUE(fs::exists(LogPath()));
  EXPECT_FALSE(fs::exists(copier));
}

// The lock of the application folder keeps out an updater of another login session (whose mutex
// is another) for the same folder, however the folder is named.
TEST_F(UpdaterAppTest, UpdaterForAFolderThatAnotherHoldsEndsAtOnce) {
  WriteIni("location=" + (dir_ / "app").string() + "\r\n");
  CPaths::GetInstance().InitSystemPaths();
  const fs::path link = dir_.string() + "-link";
  fs::create_directory_symlink(dir_, link);
  // The lock is taken through the link and with a trailing slash. ApplicationFolderLockPath
  // resolves the link and strips the slash, so both spellings give the digest of dir_ and the run
  // meets the same lock file.
  auto held = platform::FileLock::TryTake(ApplicationFolderLockPath(link.string() + "/"));
  ASSERT_TRUE(held);
  EXPECT_EQ(Run(""), 0);
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_THAT(journal_.With("made "), ::testing::IsEmpty());
  // Frees the lock while the test goes on, which shows that the lock alone had stopped the first
  // run.
  held->reset();
  EXPECT_EQ(Run(""), 0);
  EXPECT_TRUE(fs::exists(LogPath()));
  // The link lies beside dir_, not in it, so TearDown doesn't reach it.
  fs::remove(link);
}

// Only another holder of the folder's lock ends the start-up quietly with 0: a lock that cannot
// be taken at all leaves the folder unguarded, so the run must fail, and say why, instead of
// passing for an updater that another one made redundant. The failures hold for root too.
TEST_F(UpdaterAppTest, FolderLockThatCannotBeTakenFailsTheRunWithALogLine) {
  struct Case {
    const char* name;
    // Puts an obstacle at the lock's path before the updater starts.
    std::function<void(const fs::path& lock)> plant;
  };
  // Each obstacle makes TryTake fail with an error other than resource_unavailable_try_again, the
  // one that TakeFolderLock reads as another updater at work.
  const Case cases[] = {
      {"a link that loops", [](const fs::path& lock) { fs::create_symlink(lock, lock); }},
      {"a link to another file",
       [this](const fs::path& lock) {
         // The target exists and could be opened, so this case fails only if the lock is not taken
         // through a link.
         std::ofstream(dir_ / "elsewhere") << "x";
         fs::create_symlink(dir_ / "elsewhere", lock);
       }},
      {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSingletonsForTests();
    WriteIni("location=" + (dir_ / "app").string() + "\r\n");
    CPaths::GetInstance().InitSystemPaths();
    // dir_ is the application root that the run derives from the location, so this is the path it
    // will try.
    const fs::path lock = ApplicationFolderLockPath(dir_.string());
    ASSERT_FALSE(lock.empty());
    c.plant(lock);
    ResetSingletonsForTests();
    EXPECT_EQ(Run(""), CUpdaterApp::kStartFailed);
    EXPECT_THAT(journal_.With("made "), ::testing::IsEmpty()) << "no update process ran";
    const Strings log = fakes::ReadLogLines(LogPath());
    // TakeFolderLock opens the log for its one line and closes it again. The header and closing
    // lines belong to the main run, which isn't reached.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], ::testing::HasSubstr("cannot take the lock"));
    EXPECT_THAT(log[0], ::testing::HasSubstr(dir_.string()));
    // The cases share one lock path, as dir_ stays the same, so an obstacle left here would make
    // the next one fail to be planted. Removing a link leaves its target alone.
    fs::remove(lock);
    fs::remove(LogPath());
  }
}

TEST_F(UpdaterAppTest, ParameterErrorIsShownOnceWithMaskedPasswordsAndEndsWithZero) {
  WriteIni("location=" + (dir_ / "app").string() + "\r\n");
  // The exit code stays 0 because Initialize returns false without setting one. The dialog appears
  // once because the first parse, for the settings file option, already ends the start-up.
  EXPECT_EQ(Run("-ftppassword s3cret -bogus"), 0);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  const MessageDialogTexts& t = dialogs_.errors[0];
  EXPECT_EQ(t.caption, "Parameter parsing error");
  // No language has been chosen at this point, so this is the text that the language object gives
  // before a pack is loaded.
  EXPECT_EQ(t.heading, "Error");
  EXPECT_THAT(t.explanation, ::testing::StartsWith(
                                 "The following exception occurred when parsing "
                                 "parameters:\n\n\"Unknown parameters are used\".\nCommandline: "));
  EXPECT_THAT(t.explanation, ::testing::HasSubstr("-ftppassword *** -bogus"));
  EXPECT_EQ(t.explanation.find("s3cret"), std::string::npos);
  EXPECT_THAT(t.more, ::testing::EndsWith("contact the developer at brelvo@corvane.local."));
  EXPECT_FALSE(fs::exists(LogPath()));
  // The error came before the settings file was chosen, so the value from SetUp is still there.
  EXPECT_TRUE(CRunState::GetInstance().GetSettingsFile().empty());
}

TEST_F(UpdaterAppTest, ToolModesShowTheirDialogAndOpenNoLog) {
  WriteIni("location=" + (dir_ / "app").string() + "\r\n");
  for (const auto& [args, call] :
       {std::pair{"-restore -proxysettings", "proxy"}, std::pair{"-restore", "restore"},
        std::pair{"-log", "log"}, std::pair{"-language user -log", "language"}}) {
    dialogs_.calls.clear();
    EXPECT_EQ(Run(args), 0) << args;
    ASSERT_FALSE(dialogs_.calls.empty()) << args;
    // Only the first call is compared: with "-language user" the language dialog comes before the
    // log viewer's.
    EXPECT_EQ(dialogs_.calls.front(), call) << args;
    EXPECT_FALSE(fs::exists(LogPath())) << args;
  }
}

TEST_F(UpdaterAppTest, CheckOnlyModeAnswersWithTheCheckResult) {
  WriteIni("location=" + (dir_ / "app").string() + "\r\n");
  EXPECT_EQ(Run("-checkforupdates",
                ScriptedTasks(&journal_, {{TASK_CHECKVERSION, {TaskScript::kComplete}}})),
            kCheckNewVersion);
  EXPECT_EQ(Run("-checkforupdates",
                ScriptedTasks(&journal_,
                              {{TASK_CHECKVERSION, {TaskScript::kError, ERROR_NONEWVERSION}}})),
            kCheckNoNewVersion);
  // A maker that returns null, not a null maker: the latter would be replaced by the scripted
  // tasks.
  EXPECT_EQ(Run("-checkforupdates", [](int) { return nullptr; }), kCheckFailed);
  EXPECT_FALSE(fs::exists(LogPath()));
}

// Runs the process on a thread of its own and cancels the run once `marker` holds a line.
struct CancelWhenMarked : ProcessRunner {
  // Takes the path of the marker file, which the started program fills.
  explicit CancelWhenMarked(fs::path m) : marker(std::move(m)) {}
  bool RunToEnd(MessageThread& process, const std::string&) override {
    if (!process.Start()) return false;
    // The thread uses `process` and `marker` by reference. Its destructor joins it before RunToEnd
    // returns, so both outlive it; it takes no stop token, so a process that ends early still
    // waits for the polling to finish.
    std::jthread cancel([&] {
      std::error_code ec;
      // Bounded at 6000 polls of 10 ms, about a minute, after which the cancel is posted all the
      // same.
      for (int i = 0; i < 6000; ++i) {
        // The shell creates the file before it writes the line, so an empty file doesn't count
        // yet.
        if (fs::exists(marker, ec) && fs::file_size(marker, ec) > 0) break;
        std::this_thread::sleep_for(10ms);
      }
      PostThreadMessage(process.ThreadId(), WMU_THREAD_ACTION, THREAD_CANCEL, 0);
    });
    process.Wait();
    return true;
  }
  fs::path marker;
};

// The installation replaces a file, then runs a program and waits for it, and the program never
// ends. A cancel then reaches no message loop of the install step; the waits for it are bounded,
// what still runs is logged, and the updater ends with its log closed instead of hanging. No
// rollback runs beside the step: the journal stays, and the next start rolls the installation
// back once the program has ended.
TEST_F(UpdaterAppTest, CancelWhileTheInstallationWaitsForAProgramThatNeverEndsEndsTheUpdater) {
  // The run leaves a thread behind and ends the process: it runs in a child, which runs this
  // test again from the start in a new process and takes the parent's folder from here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set by the parent only. The child inherits it, and although its own dir_ differs by process
  // id, it then works in the parent's folder, where the parent can inspect the result.
  if (std::getenv("BRELVO_CANCEL_TEST_DIR") == nullptr) {
    ::setenv("BRELVO_CANCEL_TEST_DIR", dir_.c_str(), 1);
  }
  const fs::path work = std::getenv("BRELVO_CANCEL_TEST_DIR");
  const fs::path marker = work / "started";
  const fs::path program = work / "never-ends";
  const fs::path ini = work / "updater.ini";
  const fs::path data = work / "app/data.txt";
  fs::create_directories(work / "app");
  std::ofstream(work / "app/shop") << "the application";
  std::ofstream(data) << "release 1";
  std::ofstream(work / "data-2.txt") << "release 2";
  // exec replaces the shell by sleep under the same process id, so the id written to the marker
  // belongs to the program that keeps running.
  std::ofstream(program) << "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 600\n";
  fs::permissions(program, fs::perms::owner_all);
  // Writes the update file for a version, with or without actions. The copy comes before the
  // program, so data.txt has been replaced by the time the marker appears.
  auto offer = [&](const char* version, bool files) {
    std::ofstream(work / "updatefile.xml")
        << "<UPDATEINFO><GENERAL><VERSION>" << version
        << "</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>"
           "<SELFUPDATE>false</SELFUPDATE></GENERAL><FILES>"
        << (files ? "<FILE name=\"data\"><ACTION type=\"copy\"><OLDLOCATION>" +
                        (work / "data-2.txt").string() + "</OLDLOCATION><NEWLOCATION>" +
                        data.string() +
                        "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>"
                        "<FILE name=\"waits\"><ACTION type=\"run\"><LOCATION>" +
                        program.string() + "</LOCATION><PARAMETERS>" + marker.string() +
                        "</PARAMETERS><WAIT>true</WAIT></ACTION></FILE>"
                  : "")
        << "</FILES></UPDATEINFO>";
  };
  offer("2.0", true);
  // The installed version is 1.0, which makes 2.0 an update and puts the journal in the folder of
  // 1.0.
  std::ofstream(ini) << "[UPDATER]\r\nrunmode=hidden\r\nselfupdate=" << (work / "none.xml").string()
                     << "\r\n[UPDATEINFO]\r\nurl=" << (work / "updatefile.xml").string()
                     << "\r\n[APPLICATION]\r\nname=" << app_name_
                     << "\r\nversion=1.0\r\nlocation=" << (work / "app/shop").string() << "\r\n";

  // The child shortens the waits to 300 ms and 1 s and shares the parent's state folder. Run is
  // expected to end the process itself with 0; code 3 marks a Run that returned with no thread
  // left behind.
  EXPECT_EXIT(
      {
        ::alarm(60);  // a hang ends the child with SIGALRM, and the test fails
        ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
        SetThreadEndWaitsForTests({.step = 300ms, .task = 1s});
        CancelWhenMarked runner(marker);
        CUpdaterApp app("-settingsfile " + ini.string(),
                        Services(UpdateTasks(platform::RegistryStore::Default()), &runner));
        const int code = app.Run();
        std::exit(ThreadsLeftRunning().empty() ? 3 : code);  // Run ends the process itself
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("BRELVO_CANCEL_TEST_DIR");

  std::ifstream pid_file(marker);
  pid_t pid = 0;
  // Stops here without an id, because a kill with 0 would reach the test's own process group.
  ASSERT_TRUE(pid_file >> pid) << "the program never ran";
  EXPECT_EQ(FileBytes(data), "release 2") << "no rollback ran beside the program";
  // An empty error means the signal was delivered, so the program was still there after the
  // updater had ended. It also ends the program, as the next start requires.
  EXPECT_FALSE(platform::Kill(pid, platform::Signal::kKill)) << "the program should still run";
  // The run took place in the child, so this process has no paths yet; the journal's and the log's
  // paths need them.
  CPaths::GetInstance().InitSystemPaths();
  const fs::path journal = fs::path(CPaths::GetInstance().GetOsTempRoot()) /
                           ("updater_temp_" + app_name_) / "1.0/installjournal.txt";
  Strings log = fakes::Unstamped(fakes::ReadLogLines(LogPath()));
  for (const char* line : {"CUpdateProcess::OnThreadMessage -> cancel update process",
                           "CInstall::ExitInstance -> CInstallFiles still running, the "
                           "installation ends without it"}) {
    EXPECT_TRUE(fakes::HasLine(log, line)) << line;
  }
  EXPECT_TRUE(fakes::HasLine(
      log,
      "CUpdateProcess::StartTask -> a step of TASK_INSTALL still runs: no rollback beside "
      "it; the update ends unfinished, and the installation journal " +
          journal.string() + " stays for the next start, which rolls the installation back"));
  // The rollback is left to the next start, because undoing files beside a step that still runs
  // could mix both versions.
  EXPECT_FALSE(fakes::HasLine(log, "CUpdateProcess::StartTask: TASK_ROLLBACK"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Close Updater");
  EXPECT_TRUE(fs::exists(journal));

  // The program has ended; the next start, offered nothing newer, rolls the installation back.
  offer("1.0", false);
  EXPECT_EQ(Run("", UpdateTasks(platform::RegistryStore::Default())), 0);
  log = fakes::Unstamped(fakes::ReadLogLines(LogPath()));
  EXPECT_TRUE(fakes::HasLine(log, "INTERRUPTED INSTALLATION ROLLED BACK"));
  EXPECT_EQ(FileBytes(data), "release 1");
  // A journal that remained would roll the same installation back again at a later start.
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(UpdaterAppTest, MissingSettingsFileOptionFallsBackToTheFileBesideTheUpdater) {
  // Built without the fixture's Run, which would name ini_ as the settings file. The application
  // name comes from the command line, and -log ends the run in the recorded viewer without an
  // update.
  CUpdaterApp app(
      "-settingsfile " + (dir_ / "missing.ini").string() + " -appname " + app_name_ + " -log",
      Services());
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(CRunState::GetInstance().GetSettingsFile(),
            CPaths::GetInstance().GetUpdaterRoot() + "updater.ini");
}

}  // namespace
}  // namespace brelvo
