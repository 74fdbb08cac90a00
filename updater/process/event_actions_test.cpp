/*
 * Runs whole update processes over small update descriptions and checks what their event actions
 * did. Run actions start a recorder script that appends its argument to ran.txt, so the notes show
 * which events and actions were reached; the process log and the journal of task threads made show
 * the rest. Each scenario needs its description before the process starts, and a test with several
 * scenarios calls TearDown and SetUp between them to begin anew.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "updater/core/service_control.h"
#include "updater/process/process_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using fakes::HasLine;
using fakes::TaskScript;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// The process over a description: event actions run a recorder script that notes its argument.
class EventActionsTest : public fakes::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    recorder_ = dir_ / "rec.sh";
    // The script adds its first argument as one line to ran.txt. It needs the execute permission
    // set below to be started as a program.
    std::ofstream(recorder_) << "#!/bin/sh\necho \"$1\" >> " << (dir_ / "ran.txt").string() << "\n";
    ::chmod(recorder_.c_str(), 0755);
  }

  // An event element with run actions of the recorder, one per argument.
  std::string Runs(const std::string& event, const Strings& args) const {
    std::string xml = "<" + event + ">";
    for (const std::string& a : args) {
      xml += "<ACTION type=\"run\"><LOCATION>" + recorder_.string() + "</LOCATION><PARAMETERS>" +
             a + "</PARAMETERS></ACTION>";
    }
    return xml + "</" + event + ">";
  }

  // What the recorder noted, once `count` notes are there (at most a few seconds), sorted.
  Strings Ran(std::size_t count) const {
    Strings lines;
    // The recorders are separate processes that may still be writing when the update process has
    // ended, so the file is read again every 10 ms, up to 300 times or about 3 seconds.
    for (int i = 0; i < 300; ++i) {
      lines.clear();
      std::ifstream in(dir_ / "ran.txt");
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Programs started one after another may write in another order, so the notes say what ran and
    // not when.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  fs::path recorder_;
};

TEST_F(EventActionsTest, BeforeEventsOfPageStepsRunOnlyWhenThePageHasSomethingToShow) {
  const std::string events = Runs("BEFOREHTMLMESSAGE", {"bh"}) + Runs("AFTERHTMLMESSAGE", {"ah"}) +
                             Runs("BEFORELICENSE", {"bl"}) + Runs("AFTERLICENSE", {"al"}) +
                             Runs("BEFORESELECTUPDATE", {"bs"}) +
                             Runs("AFTERSELECTUPDATE", {"as"}) + Runs("ONNEWVERSION", {"nv"}) +
                             Runs("BEFOREDOWNLOAD", {"bd"}) + Runs("AFTERDOWNLOAD", {"ad"}) +
                             Runs("BEFOREINSTALL", {"bi"}) + Runs("AFTERINSTALL", {"ai"}) +
                             Runs("ONCLOSE", {"oc"});
  Describe("<VERSION>2.0</VERSION>", events);
  Run();
  // Without a message, licence or sections to show, bh, bl and bs are missing, but the after
  // events of those three steps still run.
  EXPECT_THAT(Ran(9), ElementsAre("ad", "ah", "ai", "al", "as", "bd", "bi", "nv", "oc"));

  // The notes of the first run must be gone, or the count of 12 below would be reached with old
  // lines.
  TearDown();
  SetUp();
  Describe("<VERSION>2.0</VERSION><LICENSE>Terms</LICENSE>", events,
           "<HTMLMESSAGE><URL>http://127.0.0.1/news.html</URL></HTMLMESSAGE>"
           "<SECTIONS><SECTION name=\"core\" version=\"2.1\"/></SECTIONS>");
  Strings log = Run();
  // Now that each page has content, the three before events join the nine notes of the first run.
  EXPECT_THAT(Ran(12),
              ElementsAre("ad", "ah", "ai", "al", "as", "bd", "bh", "bi", "bl", "bs", "nv", "oc"));
  for (const char* line : {"CHECKING FOR SELECTED SECTIONS BY USER", "  * core",
                           "NEW VERSIONS FOR SELECTED SECTIONS", "  * core -> 2.1"}) {
    EXPECT_TRUE(HasLine(log, line)) << line;
  }
}

TEST_F(EventActionsTest, ActionsRunInOrderAndSomeEndTheirEvent) {
  struct Case {
    std::string name;
    std::string actions;  // inside ONNEWVERSION
    Strings want;
  };
  const std::string missing =
      "<ACTION type=\"run\"><LOCATION>/nonexistent/prog</LOCATION></ACTION>";
  const std::string notify =
      "<ACTION type=\"shownotifier\"><TITLE>T</TITLE><DESCRIPTION>D</DESCRIPTION></ACTION>";
  // The question is switched on, but the program isn't running, so no dialog comes up and the next
  // action follows.
  const std::string not_running =
      "<ACTION type=\"closeapplication\"><FILENAME>/nonexistent/app</FILENAME>"
      "<TITLE>App</TITLE><ASKUSER>TRUE</ASKUSER></ACTION>";
  // The missing program and the notifier end their event, so nothing listed after them is noted; a
  // program listed before them has already been started.
  for (const Case& c : {
           Case{"missing program first", missing + Runs("X", {"b"}), {}},
           Case{"missing program last", Runs("X", {"b"}) + missing, {"b"}},
           Case{"notifier outside silent", notify + Runs("X", {"n"}), {}},
           Case{"application not running", not_running + Runs("X", {"c"}), {"c"}},
       }) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string actions = c.actions;
    // Runs("X") made <X>...</X> around the actions: keep only the actions.
    for (const char* tag : {"<X>", "</X>"}) {
      // The search starts again after each erase, since the positions behind the erased tag have
      // moved.
      for (auto at = actions.find(tag); at != std::string::npos; at = actions.find(tag)) {
        actions.erase(at, std::string(tag).size());
      }
    }
    Describe("<VERSION>2.0</VERSION>",
             "<ONNEWVERSION>" + actions + "</ONNEWVERSION>" + Runs("ONCLOSE", {"end"}));
    Run();
    Strings want = c.want;
    // ONCLOSE is an event of its own and runs even when ONNEWVERSION ended early.
    want.push_back("end");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Ran(want.size()), want);
  }
}

TEST_F(EventActionsTest, CloseEndsTheRunAsACancelBeforeTheInstallationAndAsAFinishAfterIt) {
  Describe("<VERSION>2.0</VERSION>",
           "<ONNEWVERSION><ACTION type=\"close\"/><ACTION type=\"setmode\"><MODE>hidden</MODE>"
           "</ACTION></ONNEWVERSION>" +
               Runs("ONCLOSE", {"closed"}));
  Strings log = Run();
  // Only the version check (task 1) got a thread: the close action posted a cancel before the
  // download could start.
  EXPECT_THAT(journal_.With("made "), ElementsAre("1"));
  EXPECT_TRUE(HasLine(log, "CUpdateProcess::HandleEvent - handle eventaction CLOSE"));
  // The setmode action after close is still reached, but the interface is locked by then.
  EXPECT_TRUE(HasLine(log, "CHANGING OF USER INTERFACE NOT ALLOWED"));
  EXPECT_TRUE(process_->GetCancelled());

  TearDown();
  SetUp();
  Describe("<VERSION>2.0</VERSION>",
           "<AFTERINSTALL><ACTION type=\"close\"/></AFTERINSTALL>" + Runs("ONCLOSE", {"closed"}));
  log = Run();
  // Version check, download and installation ran before AFTERINSTALL, so the same action now posts
  // a finish and the run does not count as cancelled.
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6", "7"));
  EXPECT_FALSE(process_->GetCancelled());
  EXPECT_THAT(Ran(1), ElementsAre("closed"));
  EXPECT_TRUE(HasLine(log, "temporary update files deleted"));
}

TEST_F(EventActionsTest, SkipStartAndModeActionsMoveTheRun) {
  // The skip is only posted, so setmode in the same list is handled before the run moves on.
  Describe("<VERSION>2.0</VERSION>",
           "<ONNEWVERSION><ACTION type=\"skipnexttask\"/>"
           "<ACTION type=\"setmode\"><MODE>full</MODE></ACTION></ONNEWVERSION>");
  Strings log = Run();
  EXPECT_TRUE(HasLine(log, "CUpdateProcess::HandleEvent - EVENTACTION_SKIPNEXTTASK"));
  // The HTML message step is passed over without its events; the licence step follows.
  EXPECT_FALSE(HasLine(log, "CUpdateProcess::StartTask: TASK_HTMLMESSAGE"));
  EXPECT_TRUE(HasLine(log, "CUpdateProcess::StartTask: TASK_LICENSE"));
  // No window for "full" in this run: the hidden one stays.
  EXPECT_TRUE(HasLine(log, "  user interface full is not available in this run"));
  EXPECT_EQ(process_->GetRunMode(), "hidden");
  EXPECT_TRUE(process_->GetInstallDone());
}

TEST_F(EventActionsTest, StopServiceAsksAndWaitsAtMostItsTime) {
  ScriptedServiceManager services;
  // The service is scripted as running and never as stopped, so the wait can only end by its time
  // limit.
  services.Script("shopd", {kServiceRunning});
  Describe("<VERSION>2.0</VERSION>",
           "<ONNEWVERSION><ACTION type=\"stopservice\"><SERVICENAME>shopd</SERVICENAME>"
           "<MAXWAITTIME>0</MAXWAITTIME></ACTION></ONNEWVERSION>" +
               Runs("ONCLOSE", {"end"}));
  // The process made earlier is destroyed first; the new one must get the scripted service manager
  // before it starts.
  process_ = nullptr;
  auto maker = fakes::ScriptedTasks(&journal_);
  process_ = std::make_unique<CUpdateProcess>(platform::RegistryStore::Default(), maker, windows_);
  process_->SetServiceManager(&services);
  ASSERT_TRUE(process_->Start());
  ASSERT_TRUE(process_->Wait(std::chrono::seconds(20)));
  CLog::GetInstance().Close();
  Strings log = fakes::Unstamped(fakes::ReadLogLines(log_));
  EXPECT_THAT(services.StopRequests(), ElementsAre("shopd"));
  // A wait time of 0 gives up with a timeout although the stop request was made, and the run still
  // goes on to ONCLOSE.
  EXPECT_TRUE(HasLine(log, "WaitForServiceStatus: shopd to SERVICE_STOPPED ERROR_TIMEOUT"));
  EXPECT_THAT(Ran(1), ElementsAre("end"));
}

}  // namespace
}  // namespace brelvo
