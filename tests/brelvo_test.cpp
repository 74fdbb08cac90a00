// Whole-program tests of Brelvo from an installed program folder: the settings file as the station
// writes it, the log file, the per-application lock, the check-only mode, hidden runs against
// nginx on loopback serving an update description, and the dialogs of the tool modes on an X
// display of their own, driven as a user would.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "pkg/utils/run_updater.h"
#include "pkg/utils/updater_config.h"
#include "platform/env_test_support.h"
#include "platform/named_object.h"
#include "tests/installed_folder.h"
#include "tests/x_display.h"
#include "tools/update-peers/peers.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class BrelvoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<InstalledFolder>("brelvo");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    session_ = "brelvo-test-" + std::to_string(::getpid()) + "-" + name;
    folder_->UseOwnSessionAndFolders(session_);
    app_ = Dir() / "app";
    fs::create_directories(app_);
    fs::copy_file(FAKE_APPLICATION, app_ / "shop");
    std::ofstream(app_ / "data.txt") << "release 1\n";
    std::ofstream(app_ / "keep.txt") << "untouched\n";
    recorder_ = Dir() / "record.sh";
    std::ofstream(recorder_) << "#!/bin/sh\necho \"$1\" >> " << (Dir() / "events.txt").string()
                             << "\n";
    ::chmod(recorder_.c_str(), 0755);
    served_ = std::make_unique<updatepeers::TempFolder>("brelvo-served");
  }
  void TearDown() override {
    if (app_pid_ > 0) {
      platform::Kill(app_pid_, platform::Signal::kKill);
      (void)platform::Wait(app_pid_);
    }
  }

  const fs::path& Dir() const { return folder_->Dir(); }
  fs::path Update() const { return Dir() / "update"; }

  // update/updater.ini in GBK, as the station writes it.
  void WriteSettings(const std::string& url, const std::string& version,
                     const std::string& location, const std::string& name = "Shop") {
    pos::utils::UpdaterConfig c;
    c.Language = "Chinese_Simplified";
    c.RunMode = "hidden";
    c.SelfUpdate = "http://127.0.0.1:1/soft_update/updater_self_update_config.xml";
    c.URL = url;
    c.ServerTimeout = 10000;
    c.Name = name;
    c.Version = version;
    c.Location = location;
    c.ProxyType = "directconnection";
    ASSERT_TRUE(pos::utils::WriteUpdaterConfig(Dir().string(), c));
  }

  // The update description served at /updatefile.xml, with data.txt of release 2 beside it.
  void Serve(const std::string& files, const std::string& events = "",
             const std::string& general = "") {
    std::ofstream(*served_ / "data.txt") << "release 2\n";
    std::ofstream(*served_ / "updatefile.xml")
        << "<?xml version=\"1.0\"?>\n<UPDATEINFO><GENERAL><VERSION>2.0.0.0</VERSION>"
           "<SELFUPDATE>false</SELFUPDATE><ENABLEROLLBACK>true</ENABLEROLLBACK>"
        << general << "</GENERAL><FILES>" << files << "</FILES><EVENTS>" << events
        << "</EVENTS></UPDATEINFO>";
    if (!nginx_)
      nginx_ = std::make_unique<updatepeers::NginxPeer>(
          updatepeers::NginxPeer::Options{served_->path().string()});
  }
  std::string Url() const { return nginx_->Base() + "/updatefile.xml"; }

  static std::string DataFile(const std::string& source = "%updateserverurl%/data.txt") {
    return "<FILE name=\"data\" location=\"%approot%/data.txt\">"
           "<ACTION type=\"download\"><LOCATION>" +
           source +
           "</LOCATION><DESTINATION>data.txt</DESTINATION></ACTION>"
           "<ACTION type=\"copy\"><OLDLOCATION>%updatertemproot%data.txt</OLDLOCATION>"
           "<NEWLOCATION>%approot%/data.txt</NEWLOCATION><OVERWRITE>true</OVERWRITE>"
           "</ACTION></FILE>";
  }
  std::string Record(const std::string& event, const std::string& word) const {
    return "<" + event + "><ACTION type=\"run\"><LOCATION>" + recorder_.string() +
           "</LOCATION><PARAMETERS>" + word + "</PARAMETERS></ACTION></" + event + ">";
  }

  // Starts the application as its user would, in its folder.
  void StartApplication() {
    platform::SpawnOptions o;
    o.program = (app_ / "shop").string();
    o.dir = app_.string();
    o.in = o.out = o.err = platform::Stdio::kNull;
    // In the updater's login session: it closes only programs of its own session.
    o.env = {{"XDG_SESSION_ID", session_}};
    auto child = platform::Spawn(o);
    ASSERT_TRUE(child);
    app_pid_ = child->pid;
    for (int i = 0; i < 3000 && Starts() == 0; ++i) std::this_thread::sleep_for(10ms);
  }
  int Starts() const {
    std::ifstream in(app_ / "started.txt");
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }

  Ran Brelvo(const std::vector<std::string>& args = {}) {
    return folder_->Run(args, 60s, "update/Brelvo");
  }
  std::string Log(const std::string& name = "Shop") const {
    return LogText(Update() / (name + "_Updater.log"));
  }
  std::string UpdaterTemp(const std::string& version) const {
    return (Dir() / "state/corvane/temp/updater_temp_Shop" / version).string();
  }

  std::unique_ptr<InstalledFolder> folder_;
  std::unique_ptr<updatepeers::TempFolder> served_;
  std::unique_ptr<updatepeers::NginxPeer> nginx_;
  std::string session_;
  fs::path app_;
  fs::path recorder_;
  pid_t app_pid_ = -1;
};

TEST_F(BrelvoProgram, StartedAsTheStationStartsItReadsTheStationsSettingsFile) {
  Serve(DataFile());
  std::string location = (Dir() / "pos").string();
  std::replace(location.begin(), location.end(), '/', '\\');
  WriteSettings(Url(), "2.0.0.0", location, "Corvanepos端");
  // The station starts the updater by its name, ending running ones; this test's own copy keeps
  // other updaters on the machine out of reach.
  const std::string name = "Brelvo-" + std::to_string(::getpid());
  fs::copy_file(Update() / "Brelvo", Update() / name);
  ::setenv("XDG_SESSION_ID", session_.c_str(), 1);
  {
    platform::EnvGuard state_home;
    state_home.Set("XDG_STATE_HOME", (Dir() / "state").string());
    ASSERT_TRUE(pos::utils::RunUpdaterIn(Dir().string(), name).has_value());
  }
  const std::string log = "update/Corvanepos端_Updater.log";
  ASSERT_TRUE(
      folder_->WaitForText(log, std::string("C\0l\0o\0s\0e\0 \0U\0p\0d\0a\0t\0e\0r\0", 26), 30s));
  const std::string text = LogText(Dir() / log);
  EXPECT_THAT(text, HasSubstr(fmt::format("{:<36}{}\r\n", "AppName", "Corvanepos端")));
  EXPECT_THAT(text, HasSubstr(fmt::format("{:<36}{}\r\n", "AppVersion", "2.0.0.0")));
  EXPECT_THAT(text,
              HasSubstr(fmt::format("{:<36}{}\r\n", "AppLocation", (Dir() / "pos").string())));
  EXPECT_THAT(text, HasSubstr("No new version of Corvanepos端 is found"));
}

TEST_F(BrelvoProgram, LogOfAHiddenRunAndOfAnEmptyLocation) {
  Serve(DataFile());
  WriteSettings(Url(), "2.0.0.0", (app_ / "shop").string());
  Ran r = Brelvo({"-httppassword", "s3cret"});
  EXPECT_TRUE(r.status.Exited(0)) << r.err;
  EXPECT_EQ(Bytes(Update() / "Shop_Updater.log").substr(0, 2), "\xFF\xFE");
  std::string log = Log();
  EXPECT_THAT(log, ::testing::StartsWith("UPDATER INFO\r\n" + std::string(61, '=') + "\r\n"));
  EXPECT_THAT(log, HasSubstr("Commandline: -httppassword ***\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_TRUE(
      std::regex_search(log, std::regex(R"(\r\n\d\d:\d\d:\d\d:\d{3} => CUpdateProcess::)")));
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(\r\n-{37}\r\nUpdate took \d+:\d\d:\d\d:\d{3} \(hh:mm:ss:ms\)\r\n-{37}\r\n\r\nClose Updater\r\n$)")));

  WriteSettings(Url(), "1.0.0.0", "");
  r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  log = Log();
  EXPECT_THAT(log,
              HasSubstr("APPLICATION INFO\r\n" + std::string(61, '=') +
                        "\r\nError:can not found app,exiting.\r\n\r\n" + std::string(37, '-')));
  EXPECT_THAT(log, Not(HasSubstr("CUpdateProcess")));
  EXPECT_THAT(log, ::testing::EndsWith("Close Updater\r\n"));
}

TEST_F(BrelvoProgram, SecondUpdaterForTheSameApplicationEndsAtOnce) {
  WriteSettings("http://127.0.0.1:1/updatefile.xml", "1.0.0.0", (app_ / "shop").string());
  ::setenv("XDG_SESSION_ID", session_.c_str(), 1);
  auto held = platform::NamedMutex::Create("updater_Shop");
  ASSERT_TRUE(held);
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  EXPECT_FALSE(fs::exists(Update() / "Shop_Updater.log"));
  // One for another application runs beside it.
  r = Brelvo({"-appname", "Other", "-checkforupdates"});
  EXPECT_TRUE(r.status.Exited(255));
  r = Brelvo({"-appname", "Other"});
  EXPECT_TRUE(fs::exists(Update() / "Other_Updater.log"));
}

TEST_F(BrelvoProgram, CheckOnlyAnswersThroughItsExitStatus) {
  Serve(DataFile());
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  EXPECT_EQ(Brelvo({"-checkforupdates"}).status.code, 1);
  WriteSettings(Url(), "2.0.0.0", (app_ / "shop").string());
  EXPECT_EQ(Brelvo({"-checkforupdates"}).status.code, 2);
  WriteSettings("http://127.0.0.1:1/updatefile.xml", "1.0.0.0", (app_ / "shop").string());
  EXPECT_EQ(Brelvo({"-checkforupdates"}).status.code, 255);
  EXPECT_FALSE(fs::exists(Update() / "Shop_Updater.log"));
}

TEST_F(BrelvoProgram, HiddenRunInstallsWritesBackKeepsRestoreInformationAndRestartsTheApp) {
  const std::string events =
      Record("BEFORELICENSE", "before-license") + Record("AFTERLICENSE", "after-license") +
      Record("AFTERDOWNLOAD", "after-download") + Record("AFTERINSTALL", "after-install");
  Serve(DataFile(), events, "<CLOSEAPPLICATION>restart</CLOSEAPPLICATION>");
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  StartApplication();
  ASSERT_EQ(Starts(), 1);
  // Started with null streams, which the restarted application inherits.
  auto end = folder_->WaitEnd(folder_->Start({}, "update/Brelvo"), 60s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->Exited(0));
  const std::string log = Log();
  EXPECT_EQ(Bytes(app_ / "data.txt"), "release 2\n") << log;
  EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("version=2.0.0.0"));
  EXPECT_TRUE(fs::exists(fs::path(UpdaterTemp("1.0.0.0")) / "restoreinfo.xml")) << log;
  // No part file or resume stamp is left, in the program's folders or the temporary one.
  for (const auto& e : fs::recursive_directory_iterator(Dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".rsm")) << e.path();
  }
  for (int i = 0; i < 3000 && Starts() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Starts(), 2) << log;
  std::ifstream in(Dir() / "events.txt");
  std::set<std::string> ran;
  for (std::string l; std::getline(in, l);) ran.insert(l);
  EXPECT_EQ(ran, (std::set<std::string>{"after-license", "after-download", "after-install"}));
}

TEST_F(BrelvoProgram, CancelDuringTheDownloadEndsWithoutRollbackOrFinishWork) {
  std::ofstream(*served_ / "big.bin") << std::string(4 * 1024 * 1024, 'x');
  // A close action before the download ends the run as a cancel while the download runs.
  Serve(DataFile("%updateserverurl%/slow/big.bin"),
        "<BEFOREDOWNLOAD><ACTION type=\"close\"/></BEFOREDOWNLOAD>");
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  const auto before = ReadTree(app_);
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("cancel update process"));
  EXPECT_THAT(log, Not(HasSubstr("StartTask: TASK_ROLLBACK")));
  EXPECT_THAT(log, Not(HasSubstr("temporary update files deleted")));
  EXPECT_EQ(ReadTree(app_), before);
  EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("version=1.0.0.0"));
}

TEST_F(BrelvoProgram, FailureDuringTheInstallRollsBackToTheSameBytes) {
  const std::string failing =
      "<FILE name=\"broken\" location=\"%approot%/keep.txt\">"
      "<ACTION type=\"copy\"><OLDLOCATION>%updatertemproot%missing.bin</OLDLOCATION>"
      "<NEWLOCATION>%approot%/keep.txt</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
  Serve(DataFile() + failing);
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  const auto before = ReadTree(app_);
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("CUpdateProcess::StartTask: TASK_ROLLBACK"));
  EXPECT_THAT(log, HasSubstr("TASK_ROLLBACK DONE"));
  EXPECT_EQ(ReadTree(app_), before) << log;
  EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("version=1.0.0.0"));
}

// A download answered 204, or trickled at 2 bytes a second, fails with its cause in the log and
// the run rolls back: the application folder and the recorded version stay as they were.
TEST_F(BrelvoProgram, ADownloadAnswered204OrTrickledFailsAndRollsBack) {
  std::atomic<bool> stopping{false};
  httplib::Server server;
  server.Get("/empty.txt",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.Get("/trickle.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      if (stopping) return false;
      sink.write("tt", 2);
      std::this_thread::sleep_for(1s);
      return true;
    });
  });
  const std::string base =
      "http://127.0.0.1:" + std::to_string(server.bind_to_any_port("127.0.0.1"));
  std::thread serve([&] { server.listen_after_bind(); });
  struct Case {
    std::string source;
    std::string logged;
  };
  for (const Case& c : {Case{base + "/empty.txt", "answered with status 204"},
                        Case{base + "/trickle.txt", "Operation too slow"}}) {
    Serve(DataFile(c.source));
    WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
    const auto before = ReadTree(app_);
    Ran r = Brelvo({"-timeout", "2000"});
    EXPECT_TRUE(r.status.Exited(0)) << c.source;
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr(c.logged)) << log;
    EXPECT_THAT(log, HasSubstr("CUpdateProcess::StartTask: TASK_ROLLBACK")) << c.source;
    EXPECT_THAT(log, Not(HasSubstr("CUpdateProcess::StartTask: TASK_INSTALL"))) << c.source;
    EXPECT_EQ(ReadTree(app_), before) << c.source;
    EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("version=1.0.0.0"));
  }
  stopping = true;
  server.stop();
  serve.join();
}

// A description of more files than the updater holds is refused whole: nothing is installed.
TEST_F(BrelvoProgram, ADescriptionOf70000FilesIsRefusedWhole) {
  std::string files = DataFile();
  for (int i = 0; i < 70000; ++i) files += "<FILE name=\"f" + std::to_string(i) + "\"/>";
  Serve(files);
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  const auto before = ReadTree(app_);
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  const std::string log = Log();
  std::size_t errors = 0;
  for (std::size_t at = 0; (at = log.find("UPDATEFILE PARSE ERROR: ", at)) != std::string::npos;
       ++at) {
    ++errors;
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_THAT(log, HasSubstr("UPDATEFILE PARSE ERROR: more than 65536 files"));
  EXPECT_THAT(log, Not(HasSubstr("CUpdateProcess::StartTask: TASK_DOWNLOAD")));
  EXPECT_EQ(ReadTree(app_), before);
  EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("version=1.0.0.0"));
}

// Hidden mode with CLOSEAPPLICATION "user" and the application running: the question comes again
// at most once a second, and when the (shortened) bound runs out the run ends with the
// close-application error and its rollback, with a short log.
TEST_F(BrelvoProgram, HiddenRunWaitsABoundedTimeForTheUserToCloseTheApplication) {
  Serve(DataFile(), "", "<CLOSEAPPLICATION>user</CLOSEAPPLICATION>");
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  StartApplication();
  ASSERT_EQ(Starts(), 1);
  folder_->SetEnv("BRELVO_CLOSE_APPLICATION_LIMIT_MS", "3000");
  const auto before = ReadTree(app_);
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  const std::string log = Log();
  std::size_t questions = 0;
  for (std::size_t at = 0; (at = log.find("QUESTION_ID: 2", at)) != std::string::npos; ++at) {
    ++questions;
  }
  EXPECT_GE(questions, 3u) << log;
  EXPECT_LE(questions, 5u) << log;
  EXPECT_THAT(log, HasSubstr("CloseQuestionPacer::Next -> Shop still runs after"));
  EXPECT_THAT(log, HasSubstr("CUpdateProcess::StartTask: TASK_ROLLBACK"));
  EXPECT_LT(fs::file_size(Update() / "Shop_Updater.log"), 64u * 1024);
  EXPECT_EQ(ReadTree(app_), before);
  EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("version=1.0.0.0"));
}

// A display that cannot be reached ends Brelvo with a clear error and -1, not by a signal, in the
// tool modes and in a main run with windows alike; the main run's log says why it ended.
TEST_F(BrelvoProgram, ADisplayThatCannotBeReachedEndsWithAnErrorInsteadOfAnAbort) {
  WriteSettings("http://127.0.0.1:1/updatefile.xml", "1.0.0.0", (app_ / "shop").string());
  // X servers of the tests take the lowest free numbers; none has this one.
  folder_->SetEnv("DISPLAY", ":65533");
  folder_->SetEnv("QT_QPA_PLATFORM", "xcb");
  for (const auto& args : {std::vector<std::string>{"-log"}, {"-mode", "full"}}) {
    Ran r = Brelvo(args);
    EXPECT_TRUE(r.status.Exited(255)) << args[0] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("Brelvo cannot show its windows (DISPLAY \":65533\")")) << args[0];
  }
  EXPECT_THAT(Log(), HasSubstr("EnsureApplication -> the windows cannot be shown: "
                               "could not connect to display :65533"));
}

// The dialogs' templates are laid out in dialog units (a base unit of 6 x 13 pixels); the point
// The wizard with its HTML message page, as the superuser runs it here: the browser view opens
// (its engine refuses its sandbox to the superuser, so the program turns the sandbox off) and
// the run goes on to install.
TEST_F(BrelvoProgram, TheWizardShowsItsHtmlMessagePageAndInstalls) {
  Serve(DataFile());
  std::ofstream(*served_ / "news.html") << "<html><body>What is new</body></html>";
  std::ofstream(*served_ / "updatefile.xml")
      << "<?xml version=\"1.0\"?>\n<UPDATEINFO><HTMLMESSAGE><URL>" << nginx_->Base()
      << "/news.html</URL><TIME>2</TIME></HTMLMESSAGE><GENERAL><VERSION>2.0.0.0</VERSION>"
         "<SELFUPDATE>false</SELFUPDATE><ENABLEROLLBACK>true</ENABLEROLLBACK></GENERAL><FILES>"
      << DataFile() << "</FILES></UPDATEINFO>";
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  folder_->SetEnv("QT_QPA_PLATFORM", "offscreen");
  folder_->SetEnv("BRELVO_AUTOPILOT", (Dir() / "pictures").string());
  platform::EnvGuard env;  // the program is started with this process's environment
  env.Unset("QTWEBENGINE_DISABLE_SANDBOX");
  Ran r = Brelvo({"-mode", "full"});
  EXPECT_TRUE(r.status.Exited(0)) << r.err << Log();
  EXPECT_EQ(Bytes(app_ / "data.txt"), "release 2\n") << Log();
}

class BrelvoWindows : public BrelvoProgram {
 protected:
  void SetUp() override {
    BrelvoProgram::SetUp();
    display_ = std::make_unique<XDisplay>();
    folder_->SetEnv("DISPLAY", display_->Name());
    folder_->SetEnv("QT_QPA_PLATFORM", "xcb");
  }

  // Starts Brelvo with `args`; its window, or empty text when none showed (the test's output
  // then says whether Brelvo ended, and how, what it logged and what it wrote to its standard
  // error, where Qt says why it could not show a window).
  std::string Open(const std::vector<std::string>& args) {
    Start(args);
    return Window(args.empty() ? "" : args[0]);
  }
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"-c", "exec \"$0\" \"$@\" 2>>brelvo.stderr",
                                        (Update() / "Brelvo").string()};
    command.insert(command.end(), args.begin(), args.end());
    pid_ = folder_->Start(command, "/bin/sh");  // the same process once the shell execs
  }
  // The window of the Brelvo started last, as Open gives it.
  std::string Window(const std::string& mode) {
    auto window = display_->WaitForWindow(pid_, 20s);
    if (!window) {
      auto end = folder_->WaitEnd(pid_, 0ms);
      std::cerr << "no window of Brelvo " << mode << " in 20 s; "
                << (!end            ? std::string("it still runs")
                    : end->signaled ? "it ended by signal " + std::to_string(end->signal)
                                    : "it ended with " + std::to_string(end->code))
                << "; " << display_->ServerState() << "\nstandard error:\n"
                << Bytes(Dir() / "brelvo.stderr") << "log:\n"
                << Log() << "\n";
    }
    return window.value_or("");
  }
  std::optional<platform::ExitStatus> End() { return folder_->WaitEnd(pid_, 20s); }

  std::unique_ptr<XDisplay> display_;
  pid_t pid_ = -1;
};

// A program whose connection to the display is still being set up when another client leaves
// gets its window all the same. Brelvo reads its X authority after it has connected and before the
// set-up; here that is a FIFO, which the test opens only once and closes after one xdotool call
// has come and gone.
TEST_F(BrelvoWindows, AConnectionSetUpWhileAnotherClientLeavesGetsItsWindow) {
  WriteSettings("http://127.0.0.1:1/updatefile.xml", "1.0.0.0", (app_ / "shop").string());
  const fs::path authority = Dir() / "xauthority";
  ASSERT_EQ(::mkfifo(authority.c_str(), 0600), 0);
  folder_->SetEnv("XAUTHORITY", authority.string());
  Start({"-log"});
  int writer = -1;  // opens once Brelvo waits to read
  for (int i = 0; i < 3000 && writer < 0; ++i) {
    writer = ::open(authority.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(writer, 0) << "Brelvo did not read its X authority";
  EXPECT_FALSE(display_->WaitForWindow(pid_, 0ms));  // a client comes and goes
  ::close(writer);  // an empty authority: Brelvo goes on with its set-up
  EXPECT_FALSE(Window("-log").empty());
}

TEST_F(BrelvoWindows, ProxySettingsAreWrittenBackAndReadInAgainTheSame) {
  WriteSettings("http://127.0.0.1:1/updatefile.xml", "1.0.0.0", (app_ / "shop").string());
  std::string window = Open({"-proxysettings"});
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(display_->Title(window), "\u4ee3\u7406\u8bbe\u7f6e") << "in the station's language";
  ASSERT_TRUE(display_->Click(window, DialogMiddleX(7, 40), DialogMiddleY(47, 15)));  // manual
  ASSERT_TRUE(
      display_->Click(window, DialogMiddleX(126, 127), DialogMiddleY(67, 13)));  // HTTP proxy
  ASSERT_TRUE(display_->Type(window, "127.0.0.1:3128"));
  ASSERT_TRUE(display_->Click(window, DialogMiddleX(148, 50), DialogMiddleY(137, 14)));  // OK
  auto end = End();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->Exited(0));
  const std::string written = Bytes(Update() / "updater.ini");
  EXPECT_THAT(written, HasSubstr("=manual\r\n"));
  EXPECT_THAT(written, HasSubstr("=127.0.0.1:3128\r\n"));

  // Opened again, the dialog shows what was written: OK changes nothing.
  window = Open({"-proxysettings"});
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(display_->Key(window, "Return"));
  end = End();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->Exited(0));
  EXPECT_EQ(Bytes(Update() / "updater.ini"), written);
}

TEST_F(BrelvoWindows, TheLogViewerShowsTheRunsLogAndRestoreBringsBackTheEarlierRelease) {
  Serve(DataFile());
  WriteSettings(Url(), "1.0.0.0", (app_ / "shop").string());
  const auto before = ReadTree(app_);
  ASSERT_TRUE(Brelvo().status.Exited(0));  // a hidden run installs release 2
  ASSERT_EQ(Bytes(app_ / "data.txt"), "release 2\n") << Log();
  const fs::path log = Update() / "Shop_Updater.log";
  const std::string logged = Bytes(log);

  std::string window = Open({"-log"});
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(display_->Title(window),
            "\u66f4\u65b0\u7a0b\u5e8f\u65e5\u5fd7\u67e5\u770b\u5668 - " + log.string());
  ASSERT_TRUE(display_->Key(window, "Return"));
  auto end = End();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->Exited(0));
  EXPECT_EQ(Bytes(log), logged) << "the viewer only reads";

  window = Open({"-restore"});
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(display_->Title(window), "\u66f4\u65b0\u7a0b\u5e8f - \u8fd8\u539f");
  ASSERT_TRUE(display_->Click(window, DialogMiddleX(124, 50), DialogMiddleY(110, 14)));  // Restore
  for (int i = 0; i < 400 && Bytes(app_ / "data.txt") != "release 1\n"; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  // Close takes clicks once the restore has ended.
  end.reset();
  for (int i = 0; i < 100 && !end; ++i) {
    (void)display_->Click(window, DialogMiddleX(182, 50), DialogMiddleY(110, 14));
    end = folder_->WaitEnd(pid_, 200ms);
  }
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->Exited(0));
  EXPECT_EQ(ReadTree(app_), before) << "byte for byte";
  EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("version=1.0.0.0"));
}

}  // namespace
}  // namespace corvane::testing
