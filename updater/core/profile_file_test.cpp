#include "updater/core/profile_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/encoding.h"
#include "platform/env_test_support.h"
#include "platform/fault_injection.h"
#include "platform/file_test_support.h"
#include "platform/replace_file.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brelvo_profile_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    path_ = (dir_ / "updater.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteBytes(const std::string& bytes) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string ReadBytes() const { return platform::FileBytes(path_); }
  fs::path dir_;
  std::string path_;
};

// The station writes "[name]", "key=value" lines and an empty line per section, CR LF
// everywhere, in GBK; "端" is B6 CB there.
TEST_F(ProfileFileTest, ReadsTheStationsBytesBack) {
  WriteBytes(
      "[UPDATER]\r\nlanguage=Chinese_Simplified\r\nrunmode=full\r\n"
      "selfupdate=http://127.0.0.1:8080/soft_update/updater_self_update_config.xml\r\n\r\n"
      "[UPDATEINFO]\r\nurl=`http://127.0.0.1:8080/u/update;v=2#top`\r\nservertimeout=10000\r\n\r\n"
      "[APPLICATION]\r\nname=Corvanepos\xB6\xCB\r\nversion=\r\nlocation=D:\\Corvane\\pos."
      "exe\r\n\r\n"
      "[CONNECTION]\r\ncheckconnection=false\r\n\r\n"
      "[PROXY]\r\ntype=autodetect\r\n\r\n");
  const ProfileFile ini = ProfileFile::Load(path_);
  EXPECT_EQ(ini.Get("UPDATER", "LANGUAGE"), "Chinese_Simplified");
  EXPECT_EQ(ini.Get("updateinfo", "Url"), "http://127.0.0.1:8080/u/update;v=2#top");
  EXPECT_EQ(ini.Get("UPDATEINFO", "SERVERTIMEOUT"), "10000");
  EXPECT_EQ(ini.Get("APPLICATION", "NAME"), "Corvanepos端");
  EXPECT_EQ(ini.Get("APPLICATION", "VERSION"), "");  // present and empty
  EXPECT_EQ(ini.Get("APPLICATION", "LOCATION"), "D:\\Corvane\\pos.exe");
  EXPECT_EQ(ini.Get("PROXY", "TYPE"), "autodetect");
  EXPECT_EQ(ini.Get("APPLICATION", "ROOT"), std::nullopt);
  EXPECT_EQ(ini.Get("NOTIFY", "SKIN"), std::nullopt);
}

TEST_F(ProfileFileTest, EveryEnclosureReadsBackAsWritten) {
  const std::string values[] = {
      "plain",
      "",
      "http://h/a;b",
      "a#b",
      " leading and trailing ",
      "\tstarts with a tab",
      "back`quote",
      "two\nlines",
      "two\r\nlines; with #",
      "\"quoted\" inside",
      std::string(600, 'u') + ";long",  // read whole, never cut
  };
  std::string text = "[S]\r\n";
  for (std::size_t i = 0; i < std::size(values); ++i) {
    text += "k" + std::to_string(i) + "=" + EncloseProfileValue(values[i]) + "\r\n";
  }
  text += "\r\n";
  WriteBytes(*platform::FromUtf8(text, "GBK"));
  const ProfileFile ini = ProfileFile::Load(path_);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(ini.Get("S", "k" + std::to_string(i)), values[i]) << i;
  }
  EXPECT_EQ(EncloseProfileValue("a#b"), "`a#b`");
  EXPECT_EQ(EncloseProfileValue("a`b;"), "\"\"\"a`b;\"\"\"");
  EXPECT_EQ(EncloseProfileValue(" x"), "\" x\"");
}

TEST_F(ProfileFileTest, MatchingRules) {
  WriteBytes(
      "top=ignored\r\n; comment=1\r\n[Sec]\r\n  Key = first \r\nkey=second\r\n"
      "[SEC]\r\nother=from the second section\r\n[b]\r\nnovalue\r\nx=1\r\n");
  const ProfileFile ini = ProfileFile::Load(path_);
  EXPECT_EQ(ini.Get("sec", "KEY"), "first");
  EXPECT_EQ(ini.Get("sec", "other"), std::nullopt);  // only the first matching section counts
  EXPECT_EQ(ini.Get("b", "x"), "1");
  EXPECT_EQ(ini.Get("", "top"), std::nullopt);
  EXPECT_FALSE(ProfileFile::Load((dir_ / "missing.ini").string()).Exists());
}

TEST_F(ProfileFileTest, WriteBackChangesOnlyItsLineInGbk) {
  const std::string head =
      "[UPDATER]\r\nlanguage=Chinese_Simplified\r\n\r\n[APPLICATION]\r\nname="
      "Corvanepos\xB6\xCB\r\n";
  const std::string tail =
      "location=D:\\Corvane\\pos.exe\r\n\r\n[PROXY]\r\ntype=autodetect\r\n\r\n";
  WriteBytes(head + "version=2.4.19.6\r\n" + tail);
  ASSERT_FALSE(WriteProfileString(path_, "APPLICATION", "VERSION", "2.4.19.7"));
  EXPECT_EQ(ReadBytes(), head + "version=2.4.19.7\r\n" + tail);

  ASSERT_FALSE(WriteProfileString(path_, "updater", "LANGUAGE", "中文;简体"));
  EXPECT_EQ(ReadProfileString(path_, "UPDATER", "language"), "中文;简体");
  EXPECT_NE(ReadBytes().find("language=`\xD6\xD0\xCE\xC4;\xBC\xF2\xCC\xE5`\r\n"),
            std::string::npos);

  ASSERT_FALSE(WriteProfileString(path_, "PROXY", "HTTP", "127.0.0.1:3128"));  // new key
  ASSERT_FALSE(WriteProfileString(path_, "NOTIFY", "SKIN", "skin.bmp"));       // new section
  const ProfileFile ini = ProfileFile::Load(path_);
  EXPECT_EQ(ini.Get("PROXY", "type"), "autodetect");
  EXPECT_EQ(ini.Get("PROXY", "HTTP"), "127.0.0.1:3128");
  EXPECT_EQ(ini.Get("NOTIFY", "SKIN"), "skin.bmp");
  EXPECT_NE(ReadBytes().find("type=autodetect\r\nHTTP=127.0.0.1:3128\r\n"), std::string::npos);

  // A value that CP936 cannot hold is refused, and the file stays as it was.
  const std::string before = ReadBytes();
  EXPECT_TRUE(WriteProfileString(path_, "APPLICATION", "version", "1.0 \xF0\x9F\x98\x80"));
  EXPECT_EQ(ReadBytes(), before);
}

TEST_F(ProfileFileTest, Utf16FileStaysUtf16) {
  const std::string text = "[UPDATER]\r\nlanguage=Deutsch\r\n[APPLICATION]\r\nname=Shop 端 😀\r\n";
  WriteBytes("\xFF\xFE" + *platform::FromUtf8(text, "UTF-16LE"));
  EXPECT_EQ(ReadProfileString(path_, "APPLICATION", "NAME"), "Shop 端 😀");
  ASSERT_FALSE(WriteProfileString(path_, "UPDATER", "language", "Français 😀"));
  const std::string want =
      "[UPDATER]\r\nlanguage=Français 😀\r\n[APPLICATION]\r\nname=Shop 端 😀\r\n";
  EXPECT_EQ(ReadBytes(), "\xFF\xFE" + *platform::FromUtf8(want, "UTF-16LE"));
}

TEST_F(ProfileFileTest, NewFileAndFileWithoutFinalLineEnd) {
  ASSERT_FALSE(WriteProfileString(path_, "APPLICATION", "version", "1.0"));
  EXPECT_EQ(ReadBytes(), "[APPLICATION]\r\nversion=1.0\r\n");
  WriteBytes("[A]\nx=1");
  ASSERT_FALSE(WriteProfileString(path_, "A", "y", "2"));
  EXPECT_EQ(ReadBytes(), "[A]\nx=1\ny=2\n");
}

// A write replaces the file whole by a new one beside it, keeping its mode: a reader that has the
// old file open keeps the old bytes, nothing is left beside it, and the new file is on the disk
// when the write returns: it waits for no later flush.
TEST_F(ProfileFileTest, WriteReplacesTheFileWholeAndDurably) {
  WriteBytes("[A]\r\nx=1\r\n");
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::ifstream reader(path_, std::ios::binary);
  ASSERT_FALSE(platform::SyncCommittedReplacements());
  ASSERT_FALSE(WriteProfileString(path_, "A", "x", "2"));
  EXPECT_FALSE(platform::ReplacementsAwaitSync());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "[A]\r\nx=1\r\n");
  EXPECT_EQ(ReadBytes(), "[A]\r\nx=2\r\n");
  EXPECT_EQ(fs::status(path_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// What would not read back as written, or would change another key, is refused and the file
// stays as it was; the same values under plain names are written.
TEST_F(ProfileFileTest, WritesThatWouldNotReadBackAreRefused) {
  const std::string file = "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\"\"\"\r\n";
  struct Case {
    const char* section;
    const char* key;
    std::string value;
    bool written;
  } cases[] = {
      {"A", "x", "\"\"\"open", false},  // would run on to y's closing quotes
      {"A", "x", "\"quoted\"", false},
      {"A", "x", "one\"\"\"\ntwo", false},
      {"A", "x", "one \ntwo", true},  // blanks before a line break are kept
      {"A", "x", "one\n[B]\ny=3", true},
      {"A", "x", "1\"\"\"", true},
      {"A", "k=v", "1", false},
      {"A", "k\n[B]\ny", "3", false},
      {"A", " k", "1", false},
      {"A", ";k", "1", false},
      {"C]x", "k", "1", false},
      {"C\n[B]", "y", "3", false},
      {"C", "k", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.value);
    WriteBytes(file);
    EXPECT_EQ(!WriteProfileString(path_, c.section, c.key, c.value), c.written);
    const ProfileFile ini = ProfileFile::Load(path_);
    if (!c.written) {
      EXPECT_EQ(ReadBytes(), file);
      continue;
    }
    EXPECT_EQ(ini.Get(c.section, c.key), c.value);
    EXPECT_EQ(ini.Get("B", "y"), "2\"\"\"");
    EXPECT_EQ(ini.AllValues().size(), std::string(c.section) == "C" ? 3u : 2u);
  }
}

TEST_F(ProfileFileTest, DamagedFilesAreNeverMadeWorse) {
  // A stray CR at the very end is no line end: the new section still starts a line of its own.
  WriteBytes("[A]\r\nx=1\r");
  ASSERT_FALSE(WriteProfileString(path_, "B", "y", "2"));
  EXPECT_EQ(ReadProfileString(path_, "B", "y"), "2");
  EXPECT_EQ(ReadProfileString(path_, "A", "x"), "1\r");
  // The same in a file of LF line ends: the stray CR does not join the new line end, so an open
  // triple quote above still runs on to the end and swallows no section of the rewrite.
  WriteBytes("[A]\nx=1\r");
  ASSERT_FALSE(WriteProfileString(path_, "B", "y", "2"));
  EXPECT_EQ(ReadProfileString(path_, "A", "x"), "1\r");
  WriteBytes("[L]\nn=\"\"\".\n[APPLICATION]\r\nv=2\"\"\" \r");
  ASSERT_FALSE(WriteProfileString(path_, "APPLICATION", "version", "1.2.3;4"));
  EXPECT_EQ(ReadProfileString(path_, "APPLICATION", "version"), "1.2.3;4");
  // A line that does not decode keeps its bytes.
  WriteBytes("junk \xFF\xFF\r\n[A]\r\nx=1\r\n");
  ASSERT_FALSE(WriteProfileString(path_, "A", "x", "2"));
  EXPECT_EQ(ReadBytes(), "junk \xFF\xFF\r\n[A]\r\nx=2\r\n");
  // A UTF-16 file with an odd byte count is not rewritten.
  WriteBytes(std::string("\xFF\xFE[\0A\0]\0\n\0x", 11));
  EXPECT_TRUE(WriteProfileString(path_, "A", "x", "2"));
  EXPECT_EQ(ReadBytes(), std::string("\xFF\xFE[\0A\0]\0\n\0x", 11));
}

// A file that is there but can't be read reads as empty, and is never saved over: the write of
// one value would drop every other line.
TEST_F(ProfileFileTest, AFileThatCantBeReadIsNeverWrittenOver) {
  if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  const std::string bytes = "[APPLICATION]\r\nname=shop\r\nversion=1.0\r\n";
  WriteBytes(bytes);
  {
    platform::EnvGuard env;
    env.Set("CORVANE_FAULT_ROOTS", dir_.string());
    env.Set("CORVANE_FAULT_CALL", "read");
    env.Set("CORVANE_FAULT_AT", "1");
    env.Set("CORVANE_FAULT_ERROR", "EIO");
    platform::ReloadFaultInjectionForTests();
    EXPECT_EQ(WriteProfileString(path_, "APPLICATION", "version", "2.0"), std::errc::io_error);
  }
  platform::ReloadFaultInjectionForTests();  // the variables are gone again
  EXPECT_EQ(ReadBytes(), bytes);
}

}  // namespace
}  // namespace brelvo
