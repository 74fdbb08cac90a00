// The update selector file and its chain, the self-update description and CheckSelfUpdate.
#include "updater/update/self_update.h"

#include <gtest/gtest.h>

#include "updater/update/copier_extract.h"
#include "updater/update/update_selector.h"
#include "updater/update/update_test_support.h"

namespace brelvo {
namespace {

using testing::TestData;
using testing::WriteFileBytes;

// Works on files in the test's own folder: a test writes a description there, runs Check and then
// looks at the queued file, the close event and the log.
class SelfUpdateTest : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // Fixes the running version, so that results do not depend on the version recorded in the test
    // program.
    CUpdaterVersion::GetInstance().Reset("2.0.0.5");
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    WriteFileBytes(path, text);
    return path;
  }
  // `extra` is placed after LOCATION inside the root element; the digest test passes its SHA256
  // element this way.
  std::string SelfUpdateFile(const std::string& version, const std::string& extra = "") {
    return Write("selfupdate.xml",
                 "<SELFUPDATE><VERSION>" + version +
                     "</VERSION><LOCATION>https://127.0.0.1/soft_update/Brelvo</LOCATION>" + extra +
                     "</SELFUPDATE>");
  }
  // Parses a description that allows self-updates (or not) and checks the self-update file.
  void Check(const std::string& selfupdate_file, bool allowed = true) {
    // The description must be parsed first, because CheckSelfUpdate returns at once unless the
    // parsed general settings allow self-updates.
    ASSERT_TRUE(CUpdateInfo::GetInstance().ParseUpdateFile(
        TestData(allowed ? "descriptions/general_defaults.xml" : "descriptions/general_values.xml")
            .string()));
    CUpdateInfo::GetInstance().CheckSelfUpdate(selfupdate_file);
  }
};

// A selector redirects an installation older than its minimum version, and gives an empty text
// otherwise.
TEST_F(SelfUpdateTest, SelectorNamesALocationForOlderInstallations) {
  const std::string selector =
      Write("updatefile.xml",
            "<UPDATEINFO><SEQUENCE><LOCATION>http://127.0.0.1/old/updatefile.xml</LOCATION>"
            "<MINIMUMVERSION>2.0</MINIMUMVERSION></SEQUENCE>"
            "<SEQUENCE><MINIMUMVERSION>9.0</MINIMUMVERSION><LOCATION>second</LOCATION></SEQUENCE>"
            "</UPDATEINFO>");
  // 1.9 is below 2.0 and gets the address; 2.0 itself is not below it. 10.0 shows that parts
  // compare as numbers, since as text it would sort before 2.0. 2.1 is below the second sequence's
  // 9.0 and still gets nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"1.9", "http://127.0.0.1/old/updatefile.xml"}, {"2.0", ""}, {"2.1", ""}, {"10.0", ""}};
  for (const auto& [installed, want] : cases) {
    CSettings::GetInstance().ParseCommandLine(std::string("-appversion ") + installed);
    EXPECT_EQ(CUpdateInfo::GetInstance().ReadUpdateSelector(selector), want) << installed;
  }
  // 1.0 is below both minimums above, so the empty results that follow come from the files and not
  // from the version.
  CSettings::GetInstance().ParseCommandLine("-appversion 1.0");
  EXPECT_EQ(CUpdateInfo::GetInstance().ReadUpdateSelector(
                TestData("descriptions/general_defaults.xml").string()),
            "")
      << "a description is no selector";
  EXPECT_EQ(CUpdateInfo::GetInstance().ReadUpdateSelector((dir_ / "missing.xml").string()), "");
}

TEST_F(SelfUpdateTest, SelectorChainEndsOnALoopOrPastItsBound) {
  // The starting address counts as visited, so going from a to b and back to a is already a loop.
  CUpdateSelectorChain loop("http://127.0.0.1/a.xml");
  EXPECT_TRUE(loop.Follow("http://127.0.0.1/b.xml"));
  EXPECT_FALSE(loop.Follow("http://127.0.0.1/a.xml"));
  EXPECT_EQ(LogLinesStartingWith("CCheckVersion::CheckVersion -> update selectors loop at "
                                 "http://127.0.0.1/a.xml")
                .size(),
            1u);

  // The address carries a password so that the log line can be searched for it at the end.
  CUpdateSelectorChain chain("ftp://u:pw@127.0.0.1/0.xml");
  // The addresses all differ, so the loop check stays out of the way and only the bound can stop
  // the chain.
  for (int i = 1; i <= CUpdateSelectorChain::kMaxRedirections; ++i) {
    ASSERT_TRUE(chain.Follow("ftp://u:pw@127.0.0.1/" + std::to_string(i) + ".xml"));
  }
  EXPECT_FALSE(chain.Follow("ftp://u:pw@127.0.0.1/next.xml"));
  // The refused step is not counted: the number stays at the bound.
  EXPECT_EQ(chain.GetRedirections(), CUpdateSelectorChain::kMaxRedirections);
  const auto lines = LogLinesStartingWith("CCheckVersion::CheckVersion -> more than");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("pw"), std::string::npos) << lines[0];
}

TEST_F(SelfUpdateTest, AnOlderUpdaterQueuesTheNewOneAndTheCopier) {
  Check(SelfUpdateFile("2.0.0.6"));
  const CPaths& paths = CPaths::GetInstance();
  const std::string download = Temp() + "Brelvo";
  const std::string copy = paths.GetOsTempRoot() + paths.GetUpdaterName();
  ASSERT_EQ(CUpdateInfo::GetInstance().GetFileCount(), 1);
  const CFileData& file = CUpdateInfo::GetInstance().GetFile(0);
  EXPECT_EQ(file.GetName(), "Updater");
  // Joining the six texts checks them together: the result is empty only if each of them is.
  EXPECT_EQ(file.GetLocation() + file.GetVersion() + file.GetDate() + file.GetHash() +
                file.GetCheckType() + file.GetSection(),
            "");
  EXPECT_TRUE(file.GetNeedsUpdate());
  ASSERT_EQ(file.GetActionCount(), 2);
  const auto* fetch = file.GetAction(0).As<CFileActionDownload>();
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->GetLocation(0), "https://127.0.0.1/soft_update/Brelvo");
  EXPECT_EQ(fetch->GetDestination(), download);
  EXPECT_TRUE(fetch->GetTemporary());
  auto* put = file.GetAction(1).As<CFileActionCopy>();
  ASSERT_NE(put, nullptr);
  // The copy must read exactly what the download writes, or the chain breaks between the two
  // actions.
  EXPECT_EQ(put->GetOldLocation(), download);
  EXPECT_EQ(put->GetNewLocation(), copy);
  EXPECT_TRUE(put->GetOverwrite());

  const CEventData& close = CUpdateEvents::GetInstance().GetEvent(EVENT_ONCLOSE);
  ASSERT_EQ(close.GetActionCount(), 1);
  const auto* run = close.GetAction(0).As<CEventActionRun>();
  ASSERT_NE(run, nullptr);
  const std::string copier = paths.GetOsTempRoot() + kCopierFileName;
  // The order matters to the copier: the new file first, then the installed updater.
  const std::string parameters = "\"" + copy + "\" \"" + paths.GetUpdaterPath() + "\"";
  EXPECT_EQ(run->GetLocation(), copier);
  EXPECT_EQ(run->GetParameters(), parameters);
  EXPECT_FALSE(run->IsReady()) << "the copier runs only after the copy succeeded";
  // Stands in for a copy that was carried out. The run action shares the copy's success flag, so
  // it becomes ready without being touched itself.
  put->MarkSucceeded();
  EXPECT_TRUE(run->IsReady());

  EXPECT_EQ(LogLinesStartingWith("Add updater-self-update run action in OnClose event:"),
            std::vector<std::string>{"Add updater-self-update run action in OnClose event:(" +
                                     copier + ") (" + parameters + ")"});
  EXPECT_EQ(LogLinesStartingWith("New version of updater is found."),
            std::vector<std::string>{"New version of updater is found."});
}

TEST_F(SelfUpdateTest, VersionsCompareByParts) {
  const struct {
    const char* running;
    const char* offered;
    bool queued;
  } cases[] = {{"2.0.0.5", "2.0.0.6", true},  {"2.0.0.5", "2.0.0.5", false},
               {"2.0.0.5", "2.0.0.4", false}, {"1.9", "1.10", true},
               {"2.0.0.9", "2.0.0.10", true}, {"2, 0, 0, 5", "2.0.0.5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " -> " + c.offered);
    // Clears what the previous case queued, which would otherwise add to the counts. The running
    // version and the log are set after it, because the reset would undo them.
    ResetSingletonsForTests();
    CUpdaterVersion::GetInstance().Reset(c.running);
    ASSERT_TRUE(CLog::GetInstance().Open(log_path_.string(), false));
    Check(SelfUpdateFile(c.offered));
    EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), c.queued ? 1 : 0);
    // The file and the close action go together: an offer queues both or neither.
    EXPECT_EQ(CUpdateEvents::GetInstance().GetEvent(EVENT_ONCLOSE).GetActionCount(),
              c.queued ? 1 : 0);
    if (!c.queued) {
      EXPECT_EQ(LogLinesStartingWith("No new version of updater is found.").size(), 1u);
    }
  }
}

// Three separate reasons for queuing nothing: self-updates not allowed, no usable location, and no
// description file.
TEST_F(SelfUpdateTest, NothingIsQueuedWithoutPermissionOrLocation) {
  // 9.0 is newer than the running version, so only the missing permission can hold it back.
  Check(SelfUpdateFile("9.0"), false);
  EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), 0);
  EXPECT_TRUE(LogLinesStartingWith("Checking selfupdate").empty()) << "the file is not looked at";

  // Drops the state of the part before, so that each part starts with no version or location from
  // a description.
  ResetSingletonsForTests();
  CUpdaterVersion::GetInstance().Reset("2.0.0.5");
  // Here LOCATION comes first. The reader takes VERSION and searches onward from it, so 9.0 is
  // known as newer but has no address, and the check stops before queuing.
  Check(Write("selfupdate.xml",
              "<SELFUPDATE><LOCATION>https://127.0.0.1/Brelvo</LOCATION><VERSION>9.0</VERSION>"
              "</SELFUPDATE>"));
  EXPECT_EQ(CUpdaterVersion::GetInstance().GetVersion(), "9.0");
  EXPECT_EQ(CUpdaterVersion::GetInstance().GetLocation(), "") << "LOCATION counts after VERSION";
  EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), 0);
  EXPECT_EQ(CUpdateEvents::GetInstance().GetEvent(EVENT_ONCLOSE).GetActionCount(), 0);

  ResetSingletonsForTests();
  CUpdaterVersion::GetInstance().Reset("2.0.0.5");
  // A missing file names no version, so the running one is compared with itself and is not newer.
  Check((dir_ / "missing.xml").string());
  EXPECT_EQ(CUpdaterVersion::GetInstance().GetVersion(), "2.0.0.5");
  EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), 0);
}

// The digest travels from the description to the copy action, which compares it with the
// downloaded file's content at the time of asking.
TEST_F(SelfUpdateTest, TheNewUpdaterIsCheckedAgainstItsDigest) {
  // SHA-256 of "new updater".
  const std::string digest = "747d63efe6a6fa61885cb4748aea0c24640299a953a0acd8f606459d16c8051d";
  Check(SelfUpdateFile("2.1", "<SHA256>" + digest + "</SHA256>"));
  ASSERT_EQ(CUpdateInfo::GetInstance().GetFileCount(), 1);
  // Action 1 is the copy; action 0 is the download that feeds it.
  const auto* copy = CUpdateInfo::GetInstance().GetFile(0).GetAction(1).As<CFileActionCopy>();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetSourceDigest(), digest);
  EXPECT_FALSE(copy->SourceMatchesDigest()) << "nothing downloaded yet";
  WriteFileBytes(copy->GetOldLocation(), "new updater");
  EXPECT_TRUE(copy->SourceMatchesDigest());
  // One changed letter at the same length, so a comparison of sizes alone would not notice it.
  WriteFileBytes(copy->GetOldLocation(), "new updatex");
  EXPECT_FALSE(copy->SourceMatchesDigest());

  // Without a digest the check passes even though the source does not exist: it compares digests
  // and does not test for the file.
  CFileActionCopy unchecked("/nowhere", "/x", true);
  EXPECT_TRUE(unchecked.SourceMatchesDigest());
  // The same digest in capitals, handed on to a second action whose source does exist.
  unchecked.SetSourceDigest("747D63EFE6A6FA61885CB4748AEA0C24640299A953A0ACD8F606459D16C8051D");
  WriteFileBytes((dir_ / "u").string(), "new updater");
  CFileActionCopy upper((dir_ / "u").string(), "/x", true);
  upper.SetSourceDigest(unchecked.GetSourceDigest());
  EXPECT_TRUE(upper.SourceMatchesDigest()) << "hex letters in either case";
}

}  // namespace
}  // namespace brelvo
