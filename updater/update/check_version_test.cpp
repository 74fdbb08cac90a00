/*
 * Runs whole version checks against descriptions, selector files and a plug-in that lie in a
 * temporary folder, with local paths in place of server addresses. Each case writes its files,
 * points the settings at them with Settings, resets what earlier checks left in the singletons,
 * and lets Check run the task to its first answer. The fixture supplies local files of known
 * version, date and hash, so that a case only has to vary what the description says.
 */
#include "updater/update/check_version.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>

#include "platform/file_digest.h"
#include "platform/pe_test_image.h"
#include "updater/core/functions.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/installed_sections.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;

// 2020-06-15 12:00:00 local time.
std::time_t LocalNoon() {
  std::tm tm{};
  // Years count from 1900 and months from 0, so 120 and 5 mean June 2020.
  tm.tm_year = 120;
  tm.tm_mon = 5;
  tm.tm_mday = 15;
  tm.tm_hour = 12;
  // Lets mktime find out whether daylight saving time applies, so noon is noon in any time zone.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Sets the access and modification times to a whole second; the datetime rows differ by a single
// second and need that.
void SetModified(const fs::path& p, std::time_t t) {
  struct timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimes(p.c_str(), times), 0);
}

class CheckVersionTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    // The plug-in test reads this file to learn whether the plug-in was really loaded, so the
    // variable must be set before a check starts.
    setenv("PLUGIN_MARKER", (dir_ / "marker").c_str(), 1);
    // The local files that the FILE records check.
    platform::testing::WriteFile(
        (dir_ / "app/v.exe").string(),
        platform::testing::PeImage({{1033, platform::testing::VersionBlock(
                                               {{u"040904b0", {{u"FileVersion", u"2.0.0.0"}}}})}}));
    Write(dir_ / "app/d.bin", "dated");
    SetModified(dir_ / "app/d.bin", LocalNoon());
    Write(dir_ / "server/d.bin", "remote");
    // 86400 seconds are one day: the server's copy is dated 16 June and the local one 15 June,
    // which makes the server's the newer by date.
    SetModified(dir_ / "server/d.bin", LocalNoon() + 86400);
    Write(dir_ / "app/h.bin", "hashed");
    // Taken from the program's own function, so the expected hash has the same form as the one the
    // check computes.
    hash_ = CFunctions::GetInstance().GetFileHash((dir_ / "app/h.bin").string());
  }
  void TearDown() override {
    // Environment variables and singletons outlive a test in the same process and would otherwise
    // reach the next one.
    unsetenv("PLUGIN_MARKER");
    unsetenv("SELECTOR_LOCATION");
    CInstalledSections::GetInstance().Reset();
    TaskFixture::TearDown();
  }

  // The settings of a run: the description (or the first selector file) at `url`.
  void Settings(const std::string& url, const std::string& selector = "",
                const std::string& digest = "") {
    // The application's version is 1.0 here, the base for the general versions and the selector's
    // minimum version in the tests. The self-update location names a file that isn't written.
    Write(dir_ / "updater.ini",
          "[APPLICATION]\r\nNAME=" + app_name_ +
              "\r\nVERSION=1.0\r\nLOCATION=" + (dir_ / "app/app").string() +
              "\r\n[UPDATER]\r\nSELFUPDATE=" + (dir_ / "no-selfupdate.xml").string() +
              "\r\n[UPDATEINFO]\r\nURL=" + url + "\r\nUPDATESELECTOR=" + selector +
              "\r\nUPDATESELECTORSHA256=" + digest + "\r\n");
    CSettings::GetInstance().ReadSettingsFile((dir_ / "updater.ini").string());
  }

  // Runs the check; the first WMU_TASK_COMPLETE or WMU_ERROR.
  std::optional<testing::Received> Check() {
    MessageCollector owner;
    // Declared after the owner, so it is destroyed first and its thread can't outlive the
    // collector it posts to.
    CCheckVersion check;
    auto answer = RunTask(check, owner, WMU_TASK_COMPLETE);
    check.Post(WMU_THREAD_ACTION, THREAD_CANCEL);  // a task that waits for a thread action
    EXPECT_TRUE(check.Wait(20s));
    return answer;
  }

  std::string hash_;
};

// The general version equals the installed 1.0, so it gives no update by itself, and the answer
// depends on what `body` adds.
std::string Description(const std::string& general, const std::string& body) {
  return "<UPDATEINFO><GENERAL><VERSION>1.0</VERSION><SELFUPDATE>false</SELFUPDATE>" + general +
         "</GENERAL>" + body + "</UPDATEINFO>";
}

// With separate checking on, the single FILE record decides the answer, although the general
// version is not newer.
std::string OneFile(const std::string& attributes, const std::string& actions = "") {
  return Description("<CHECKSEPARATELY>true</CHECKSEPARATELY>",
                     "<FILES><FILE name=\"f\" " + attributes + ">" + actions + "</FILE></FILES>");
}

// The whole decision, one row per case: what the description and the local files say, and the
// task's answer (0: a new version, else the error code).
TEST_F(CheckVersionTest, DecisionTable) {
  const std::string v = "location=\"$D/app/v.exe\" check=\"version\" ";
  const std::string d = "location=\"$D/app/d.bin\" check=\"date\" ";
  const std::string t = "location=\"$D/app/d.bin\" check=\"datetime\" ";
  const std::string h = "location=\"$D/app/h.bin\" check=\"hash\" ";
  std::string upper = hash_;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "VER" is a placeholder that the rows replace by a version; the search is case-sensitive, so it
  // doesn't hit the attribute "version".
  const std::string sections = "<SECTIONS><SECTION name=\"Core\" version=\"VER\"/></SECTIONS>";
  struct Row {
    std::string name;
    std::string xml;
    int want;
  };
  const std::vector<Row> rows = {
      {"version newer", OneFile(v + "version=\"2.0.0.1\""), 0},
      {"version equal", OneFile(v + "version=\"2.0\""), ERROR_NONEWVERSION},
      {"version older", OneFile(v + "version=\"1.9.9\""), ERROR_NONEWVERSION},
      {"version of a missing file",
       OneFile("location=\"$D/app/none\" check=\"version\" "
               "version=\"0.1\""),
       0},
      {"date newer", OneFile(d + "date=\"2020-06-16\""), 0},
      {"date equal", OneFile(d + "date=\"2020-06-15\""), ERROR_NONEWVERSION},
      {"date older", OneFile(d + "date=\"2020-06-14\""), ERROR_NONEWVERSION},
      {"date from the server",
       OneFile(d, "<ACTION type=\"download\"><LOCATION>$D/server/d.bin</LOCATION></ACTION>"), 0},
      {"datetime newer", OneFile(t + "date=\"2020-06-15/12:00:01\""), 0},
      {"datetime equal", OneFile(t + "date=\"2020-06-15/12:00:00\""), ERROR_NONEWVERSION},
      {"datetime older", OneFile(t + "date=\"2020-06-15/11:59:59\""), ERROR_NONEWVERSION},
      {"hash equal", OneFile(h + "hash=\"" + hash_ + "\""), ERROR_NONEWVERSION},
      {"hash differs", OneFile(h + "hash=\"0123\""), 0},
      {"hash in upper case", OneFile(h + "hash=\"" + upper + "\""), 0},
      {"no check type", OneFile("location=\"$D/app/h.bin\""), 0},
      {"section newer",
       Description("", std::string(sections).replace(sections.find("VER"), 3, "1.1")), 0},
      {"section installed",
       Description("", std::string(sections).replace(sections.find("VER"), 3, "1.0")),
       ERROR_NONEWVERSION},
      {"general version newer",
       "<UPDATEINFO><GENERAL><VERSION>1.1</VERSION><SELFUPDATE>false</SELFUPDATE></GENERAL>"
       "</UPDATEINFO>",
       0},
      {"broken description", "<UPDATEINFO><GENERAL><VERSION>1.1</VERSION>", ERROR_FILECORRUPT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string xml = row.xml;
    // Each search starts at the front again, so the folder's own path must not contain "$D", or
    // the loop would not end.
    for (size_t at; (at = xml.find("$D")) != std::string::npos;) xml.replace(at, 2, dir_.string());
    Write(dir_ / "desc.xml", xml);
    Settings((dir_ / "desc.xml").string());
    // The parsed description and the section versions are shared by the whole process; without the
    // resets a row could pass on the data of the row before.
    CUpdateInfo::GetInstance().Reset();
    CInstalledSections::GetInstance().Reset();
    // The name is in lower case while the description says "Core"; the "section installed" row
    // then compares 1.0 with 1.0.
    CInstalledSections::GetInstance().SetVersion("core", "1.0");
    auto answer = Check();
    ASSERT_TRUE(answer);
    if (row.want == 0) {
      EXPECT_EQ(answer->message, WMU_TASK_COMPLETE) << answer->wparam;
      EXPECT_EQ(answer->wparam, TASK_CHECKVERSION);
    } else {
      EXPECT_EQ(answer->message, WMU_ERROR);
      EXPECT_EQ(answer->wparam, row.want);
    }
  }
}

// Many FILE records checked by hash among others, some of them on the same file: each gets its
// own file's digest, and the log has one line per record in the records' order.
TEST_F(CheckVersionTest, ManyHashChecksKeepTheirOwnDigestsAndTheRecordOrder) {
  // 40 records share 30 files, so records 30 to 39 use h0 to h9 again. As 30 is divisible by 3 and
  // by 5, both records of a file fall into the same case below.
  constexpr int kRecords = 40;
  std::string files;
  std::vector<std::string> lines;
  for (int i = 0; i < kRecords; ++i) {
    const std::string location = (dir_ / "app" / ("h" + std::to_string(i % 30))).string();
    // Size and letter follow from i % 30: h0 is empty and h1 holds 1000 times "b". Record 31
    // writes h1 again with the same bytes, so the hash noted for record 1 stays right.
    Write(location, std::string(1000 * (i % 30), static_cast<char>('a' + i % 30)));
    // Applies to 8 of the 40 records, 4, 9 and so on up to 39, which leaves 32 expected log lines.
    if (i % 5 == 4) {  // no check type: always updated, and no line
      files += "<FILE name=\"f" + std::to_string(i) + "\" location=\"" + location + "\"/>";
      continue;
    }
    const std::string local = CFunctions::GetInstance().GetFileHash(location);
    const std::string remote = i % 3 == 0 ? "0123" : local;  // every third one differs
    files += "<FILE name=\"f" + std::to_string(i) + "\" location=\"" + location +
             "\" check=\"hash\" hash=\"" + remote + "\"/>";
    lines.push_back("CheckType=hash File=" + location + ": Hash local=" + local +
                    " remote=" + remote);
  }
  Write(dir_ / "desc.xml",
        Description("<CHECKSEPARATELY>true</CHECKSEPARATELY>", "<FILES>" + files + "</FILES>"));
  Settings((dir_ / "desc.xml").string());
  auto answer = Check();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message, WMU_TASK_COMPLETE);
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  // Must hold before the loop below asks for records by index.
  ASSERT_EQ(info.GetFileCount(), kRecords);
  const std::string log = LogText();
  size_t at = 0;
  for (int i = 0; i < kRecords; ++i) {
    // Records 9, 24 and 39 meet both conditions. In all, 14 + 8 - 3 = 19 records need the update.
    EXPECT_EQ(info.GetFile(i).GetNeedsUpdate(), i % 3 == 0 || i % 5 == 4) << i;
  }
  for (const std::string& line : lines) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << ": missing or out of order";
    // Searching on behind the last hit proves the order. It also makes repeated lines count:
    // records 1 and 31 expect the same text, which must therefore be in the log twice.
    at = found + line.size();
  }
}

// Selector files, their chains and the selector plug-in.
TEST_F(CheckVersionTest, SelectorsChainsAndThePlugin) {
  // Writes a selector file that sends versions below 2.0, and so the installed 1.0, on to
  // `location`.
  auto selector = [&](const std::string& name, const std::string& location) {
    Write(dir_ / name, "<UPDATEINFO><SEQUENCE><MINIMUMVERSION>2.0</MINIMUMVERSION><LOCATION>" +
                           (dir_ / location).string() + "</LOCATION></SEQUENCE></UPDATEINFO>");
  };
  Write(dir_ / "desc.xml",
        "<UPDATEINFO><GENERAL><VERSION>1.1</VERSION><SELFUPDATE>false"
        "</SELFUPDATE></GENERAL></UPDATEINFO>");
  // Two hops lead from sel1 over sel2 to the description, whose version 1.1 is newer than the
  // installed one.
  selector("sel1.xml", "sel2.xml");
  selector("sel2.xml", "desc.xml");
  selector("loop1.xml", "loop2.xml");
  selector("loop2.xml", "loop1.xml");
  std::string plugin = PLUGIN_SELECTOR_PATH;
  // If the digest can't be computed, "?" matches nothing, and the plug-in row fails instead of the
  // test throwing.
  std::string digest = platform::FileDigestHex(platform::DigestKind::kSha256, plugin).value_or("?");
  // The plug-in's row has no URL, so this location can reach the check only through the plug-in;
  // that row then follows the sel1 chain as well.
  setenv("SELECTOR_LOCATION", (dir_ / "sel1.xml").c_str(), 1);
  struct Row {
    std::string name;
    std::string url;
    std::string selector;
    std::string digest;
    int want;
    bool plugin_loaded;
  };
  const std::vector<Row> rows = {
      {"a chain of selector files", (dir_ / "sel1.xml").string(), "", "", 0, false},
      {"a chain that loops", (dir_ / "loop1.xml").string(), "", "", ERROR_FILECORRUPT, false},
      {"a missing description", (dir_ / "none.xml").string(), "", "", ERROR_SERVER, false},
      {"the plug-in with its digest", "", plugin, digest, 0, true},
      {"the plug-in with a wrong digest", "", plugin, std::string(64, '0'), ERROR_SERVER, false},
      {"the plug-in without a digest", "", plugin, "", ERROR_SERVER, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A marker left by the row that loads the plug-in would make the rows after it look as if they
    // had loaded it too.
    fs::remove(dir_ / "marker");
    // Each check fetches the plug-in into the temporary folder and deletes it after use.
    Settings(row.url, row.selector, row.digest);
    CUpdateInfo::GetInstance().Reset();
    auto answer = Check();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message, row.want == 0 ? WMU_TASK_COMPLETE : WMU_ERROR);
    if (row.want != 0) {
      EXPECT_EQ(answer->wparam, row.want);
    }
    // Checked both ways: a refused plug-in must not merely be ignored, its code must not have run.
    EXPECT_EQ(Read(dir_ / "marker") == "selector loaded\n", row.plugin_loaded);
    // Holds for refused plug-ins too, since the task removes the file whatever the digest check
    // says.
    EXPECT_FALSE(fs::exists(CheckVersionFile("updateselector.dll")));
  }
}

}  // namespace
}  // namespace brelvo
