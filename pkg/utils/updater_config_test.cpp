/*
 * Checks the updater's settings file, from single values up to the bytes on disk. The value rules
 * are tried alone on EncloseIniValue; the other tests write through WriteUpdaterConfig into a
 * temporary folder and look at the resulting file or error. They start from SampleUpdaterConfig
 * and change just the fields they are about. The last test makes one call after another fail by
 * way of environment variables, so it depends on the order in which it sets them and reloads the
 * fault seam.
 */
#include "pkg/utils/updater_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pkg/utils/updater_config_test_support.h"
#include "platform/encoding.h"
#include "platform/env_test_support.h"
#include "platform/fault_injection.h"
#include "platform/file_test_support.h"

namespace pos::utils {
namespace {

namespace fs = std::filesystem;

// Reads the file text back the way the updater's settings reader must: sections, key=value and
// the three kinds of enclosure.
std::map<std::string, std::string> ParseBack(const std::string& text) {
  // Works on one line at a time, so a value holding a line break would be cut: use it only for
  // single-line values.
  std::map<std::string, std::string> out;
  std::string section;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // The first "=" ends the key; later ones, as in "u.xml?x=1", belong to the value.
    auto eq = line.find('=');
    std::string v = line.substr(eq + 1);
    // The triple quotes are tried first, as the next branch would take just one quote off each
    // side. The least sizes, 6 and 2, keep an opening quote from also counting as the closing one:
    // a lone double quote stays as it is.
    if (v.size() >= 6 && v.starts_with("\"\"\"") && v.ends_with("\"\"\"")) {
      v = v.substr(3, v.size() - 6);
    } else if (v.size() >= 2 &&
               ((v.front() == '`' && v.back() == '`') || (v.front() == '"' && v.back() == '"'))) {
      v = v.substr(1, v.size() - 2);
    }
    out[section + "." + line.substr(0, eq)] = v;
  }
  return out;
}

// Gives each test an empty folder named after it, so that the tests do not meet each other's
// files.
class UpdaterConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("updcfg-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was broken off may have left its folder behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(UpdaterConfigTest, FileBytesAreExactGbk) {
  // The older file is there for its mode: a durable write keeps the mode of the file it replaces,
  // so 0600 at the end shows that WriteUpdaterConfig narrowed it first.
  fs::create_directories(dir_ / "update");
  std::ofstream(dir_ / "update/updater.ini") << "older, readable by all";
  fs::permissions(dir_ / "update/updater.ini", fs::perms(0644));
  ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), SampleUpdaterConfig()));
  // Compared with the file without conversion: the two escaped bytes in the name are already GBK,
  // and the rest is ASCII, which GBK stores unchanged.
  const std::string want_utf8 =
      "[UPDATER]\r\n"
      "language=Chinese_Simplified\r\n"
      "runmode=full\r\n"
      "selfupdate=http://files.example.test/soft_update/updater_self_update_config.xml\r\n"
      "\r\n"
      "[UPDATEINFO]\r\n"
      "url=http://files.example.test/pos/update.xml\r\n"
      "servertimeout=10000\r\n"
      "\r\n"
      "[APPLICATION]\r\n"
      "name=Corvanepos\xb6\xcb\r\n"  // 端 in GBK
      "version=2.4.19.7\r\n"
      "location=D:\\Apps\\pos\\pos.exe\r\n"
      "\r\n"
      "[CONNECTION]\r\n"
      "checkconnection=false\r\n"
      "\r\n"
      "[PROXY]\r\n"
      "type=autodetect\r\n"
      "\r\n";
  EXPECT_EQ(platform::FileBytes(dir_ / "update/updater.ini"), want_utf8);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "update"), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(dir_ / "update/updater.ini").permissions() & fs::perms::all,
            fs::perms(0600));
}

TEST(EncloseIniValue, Rules) {
  struct Case {
    const char* in;
    // Null when the value must be refused. The value with "blank" has a blank at its end and would
    // go in double quotes, giving three quotes at the front, which the updater takes for the
    // opening of a longer value.
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"http://h/x.xml?a=1;b=2", "`http://h/x.xml?a=1;b=2`"},
      {"a#b", "`a#b`"},
      {"line\nbreak", "\"\"\"line\nbreak\"\"\""},
      {"back`quote;x", "\"\"\"back`quote;x\"\"\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"in side", "in side"},
      {"\"", "\""},
      {"ends\"\"\"", "ends\"\"\""},
      // Refused: the updater would read them otherwise.
      {"\"\"\"open", nullptr},
      {"\"quoted\"", nullptr},
      {"\"\" blank ", nullptr},
      {"first\"\"\" \nsecond", nullptr},
  };
  for (const auto& c : cases) {
    auto got = EncloseIniValue(c.in);
    if (c.want) {
      EXPECT_EQ(got, c.want) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

TEST_F(UpdaterConfigTest, ValuesReadBackUnchanged) {
  UpdaterConfig c = SampleUpdaterConfig();
  // The three changes take different paths: "#" and ";" put the URL in backquotes, the outer
  // blanks put the version in double quotes, and the empty value is written bare.
  c.URL = "http://files.example.test/u.xml?x=1;y=#2";
  c.Version = " 1.0 ";
  c.SelfUpdate = "";
  ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), c));
  auto utf8 = platform::ToUtf8(platform::FileBytes(dir_ / "update/updater.ini"), "GBK");
  ASSERT_TRUE(utf8);
  EXPECT_NE(utf8->find("\r\nselfupdate=\r\n"), std::string::npos);  // empty value: key and "="
  auto back = ParseBack(*utf8);
  EXPECT_EQ(back["UPDATEINFO.url"], c.URL);
  EXPECT_EQ(back["APPLICATION.version"], c.Version);
  EXPECT_EQ(back["APPLICATION.name"], c.Name);
  EXPECT_EQ(back["APPLICATION.location"], c.Location);
  EXPECT_EQ(back["UPDATER.selfupdate"], "");
  // 3 + 2 + 3 + 1 + 1 keys in the five sections. The count comes last because looking up a missing
  // key with [] adds it, which would show here as an eleventh entry.
  EXPECT_EQ(back.size(), 10u);
}

TEST_F(UpdaterConfigTest, TextOutsideGbkFailsAndLeavesOldFile) {
  ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), SampleUpdaterConfig()));
  const std::string before = platform::FileBytes(dir_ / "update/updater.ini");
  UpdaterConfig c = SampleUpdaterConfig();
  c.Location = "D:\\Apps\\\xF0\x9F\x98\x80\\pos.exe";  // an emoji has no GBK form
  // The conversion to GBK comes before the chmod and the write, so its failure cannot touch the
  // older file.
  auto st = WriteUpdaterConfig(dir_.string(), c);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("failed to convert to gb2312: ")) << st.error().Text();
  EXPECT_EQ(platform::FileBytes(dir_ / "update/updater.ini"), before);
}

TEST_F(UpdaterConfigTest, RefusedValueOrFailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), SampleUpdaterConfig()));
  const std::string before = platform::FileBytes(dir_ / "update/updater.ini");
  UpdaterConfig c = SampleUpdaterConfig();
  // Without a line break, backquote, "#", ";" or outer blank the value would be written unchanged,
  // and its leading quotes would then open an enclosure.
  c.URL = "\"\"\"http://h/pos.xml";
  auto st = WriteUpdaterConfig(dir_.string(), c);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "failed to write ini to buffer: the value of url: it starts with \"\"\": the updater "
            "would not read it back, refused");
  EXPECT_EQ(platform::FileBytes(dir_ / "update/updater.ini"), before);

  fs::remove(dir_ / "update/updater.ini");
  // A folder that is not empty stands at the file's path, and a rename cannot put a file in its
  // place. It is also the one entry counted at the end.
  fs::create_directories(dir_ / "update/updater.ini/taken");
  st = WriteUpdaterConfig(dir_.string(), SampleUpdaterConfig());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("failed to write updater.ini: ")) << st.error().Text();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "update"), fs::directory_iterator()), 1);
}

TEST_F(UpdaterConfigTest, UpdateFolderThatIsAFileFails) {
  std::ofstream(dir_ / "update") << "x";
  auto st = WriteUpdaterConfig(dir_.string(), SampleUpdaterConfig());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("failed to create update dir: ")) << st.error().Text();
}

// Each call of a write of the file failing in turn (the update folder missing at first, then an
// older file there): the write is reported as failed, and the file is the old one or the whole new
// one (a failed flush of the folder comes after the rename), never a part, and no temporary file
// is left.
TEST_F(UpdaterConfigTest, EachFailedCallIsReportedAndKeepsTheOldFile) {
  if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  UpdaterConfig next = SampleUpdaterConfig();
  next.Version = "2.4.20.0";
  auto expected = UpdaterIniBytes(next);
  ASSERT_TRUE(expected);
  const fs::path file = dir_ / "update/updater.ini";
  const fs::path trace = dir_ / "trace";
  // The first pass has no update folder, so the calls that create it are made to fail as well.
  for (bool older_file : {false, true}) {
    int failed = 0;
    // Has no upper limit: the loop ends with the first run that makes fewer than n calls. If a
    // write made 5 calls, runs 1 to 5 would fail and run 6 would succeed.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(older_file ? "older file, call " : "no folder, call ") +
                   std::to_string(n));
      // Must come before the older file is written below, since that write has to succeed.
      platform::ReloadFaultInjectionForTests();  // the last run's variables are gone
      fs::remove_all(dir_ / "update");
      if (older_file) {
        ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), SampleUpdaterConfig()));
      }
      const std::string before = platform::FileBytes(file);
      // The lines are counted per run, so those of the last run must go. The trace lies outside
      // the update folder and so does not count as a leftover there.
      fs::remove(trace);
      platform::EnvGuard env;
      env.Set("CORVANE_FAULT_ROOTS", (dir_ / "update").string());
      env.Set("CORVANE_FAULT_AT", std::to_string(n));
      env.Set("CORVANE_FAULT_ERROR", "EIO");
      env.Set("CORVANE_FAULT_TRACE", trace.string());
      // Makes the seam take up the variables just set.
      platform::ReloadFaultInjectionForTests();
      auto st = WriteUpdaterConfig(dir_.string(), next);
      std::ifstream lines(trace);
      int counted = 0;
      for (std::string line; std::getline(lines, line);) ++counted;
      if (counted < n) {  // nothing failed: the new file is whole
        ASSERT_TRUE(st) << st.error().Text();
        EXPECT_EQ(platform::FileBytes(file), *expected);
        break;
      }
      ++failed;
      ASSERT_FALSE(st) << "a failed call passed for success";
      EXPECT_TRUE(st.error().Text().starts_with("failed to ")) << st.error().Text();
      const std::string after = platform::FileBytes(file);
      // In the pass without a folder, `before` is what FileBytes gives for a missing file, so a
      // file still missing passes too.
      EXPECT_TRUE(after == before || after == *expected) << after;
      std::error_code ec;  // a folder that was not made holds nothing
      EXPECT_LE(
          std::distance(fs::directory_iterator(dir_ / "update", ec), fs::directory_iterator()), 1)
          << "a temporary file was left";
    }
    // Without a least count the test would pass even if the seam never traced a call: run 1 would
    // count 0 lines and leave the loop at once.
    EXPECT_GE(failed, older_file ? 4 : 5);
  }
  // The guard of the last run is gone by now; this keeps its fault out of the tests that follow.
  platform::ReloadFaultInjectionForTests();
}

}  // namespace
}  // namespace pos::utils
