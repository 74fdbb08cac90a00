/*
 * Covers the text of the update list, its way to the disk, the start of the updater and the cached
 * version. The GenConfig tests compare text only, while the MainRelease tests work on real files
 * below root_. Release() and kWantList belong together: a change to one of them, or to the fixed
 * lines of genConfig, needs the matching change in the other.
 */
#include "core/pkg/updater/main_release.h"

#include <chrono>
#include <thread>

#include "core/pkg/updater/test_env.h"
#include "platform/encoding.h"

namespace pos::updater {
namespace {

namespace fs = std::filesystem;

using testing::ReadText;
using testing::UpdaterEnv;
using testing::WriteText;

// CommandLine and Flags hold values that must not show up in the list. The Chinese description
// makes the GBK bytes differ from the UTF-8 bytes.
Status Release() {
  Status s;
  s.Name = "pos";
  s.Version = "5.3.2.7";
  s.URL = "https://dl.example.invalid/pos-5.3.2.7.exe";
  s.Size = 1024;
  s.ReleaseDate = "2026-07-16";
  s.SHA256 = "abc";
  s.CommandLine = "/ignored";
  s.ServerFileName = "pos-5.3.2.7.exe";
  s.Flags = "Ignored";
  s.RegistryKey = "HKLM\\Software\\Corvane";
  s.Descriptions = std::vector<std::string>{"修复打印", "second"};
  return s;
}

constexpr const char* kWantList =
    ";aiu;\n"
    "\n"
    "[Update]\n"
    "Name = pos\n"
    "ProductVersion = 5.3.2.7\n"
    "URL = https://dl.example.invalid/pos-5.3.2.7.exe\n"
    "Size = 1024\n"
    "ReleaseDate = 2026-07-16\n"
    "SHA256 = abc\n"
    "CommandLine = /qb\n"
    "ServerFileName = pos-5.3.2.7.exe\n"
    "Flags = SilentInstall|NoCache\n"
    "RegistryKey = HKLM\\Software\\Corvane\n"
    "Version = 5.3.2.7\n"
    "AutoCloseApplication = [APPDIR]/proxy/proxy.exe\n"
    "AutoCloseApplication1 = [APPDIR]/pos/pos.exe\n"
    "Description = 修复打印\n"
    "Description1 = second\n";

TEST(GenConfig, ListHasFixedLinesAndNumberedDescriptions) {
  EXPECT_EQ(genConfig(Release()), kWantList);

  Status bare;
  bare.Version = "5.3.2.7";
  std::string text = genConfig(bare);
  // An empty field still gets its line, with a blank after the equals sign.
  EXPECT_NE(text.find("\nName = \n"), std::string::npos);
  EXPECT_EQ(text.find("Description"), std::string::npos);
}

TEST(GenConfig, LineBreaksInValuesBecomeBlanks) {
  Status s = Release();
  // CR and LF each become a blank, so the would-be second line stays within the value of Name,
  // after two blanks.
  s.Name = "pos\r\nFlags = Evil";
  s.Descriptions = std::vector<std::string>{"one\ntwo", "three\rfour"};
  std::string text = genConfig(s);
  EXPECT_NE(text.find("Name = pos  Flags = Evil\n"), std::string::npos);
  EXPECT_NE(text.find("Description = one two\n"), std::string::npos);
  EXPECT_NE(text.find("Description1 = three four\n"), std::string::npos);
  // Three heading lines, one of them empty, plus 13 fixed entries and 2 descriptions make 18; a
  // value that broke its line would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

class MainRelease : public UpdaterEnv {};

TEST_F(MainRelease, WritesListInGbkThroughNewFile) {
  fs::create_directories(root_ / "update");
  // An existing list shows that the rename replaces the old file.
  WriteText(root_ / "update" / "updates.ini", "old");
  ASSERT_TRUE(updateMainUpdateInit(log_, Release()));
  std::string bytes = ReadText(root_ / "update" / "updates.ini");
  EXPECT_TRUE(bytes.starts_with(";aiu;\n\n[Update]\n"));
  auto utf8 = platform::ToUtf8(bytes, "GBK");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, kWantList);
  EXPECT_NE(bytes, kWantList);  // the Chinese text is in GBK, not UTF-8
  EXPECT_FALSE(fs::exists(root_ / "update" / "update.new.ini"));
}

TEST_F(MainRelease, FailuresLeaveTheOldListAndAreLogged) {
  // The logged name update.new.ini shows that the write failed, before any rename was tried.
  EXPECT_FALSE(updateMainUpdateInit(log_, Release()));  // no update folder
  EXPECT_TRUE(log_.Contains("update.new.ini"));

  fs::create_directories(root_ / "update");
  WriteText(root_ / "update" / "updates.ini", "old");
  Status s = Release();
  // Valid UTF-8 for a character that GBK lacks. The folder exists by now, so the conversion is
  // what fails, and the old list must survive it.
  s.Descriptions = std::vector<std::string>{"emoji \xF0\x9F\x98\x80"};
  EXPECT_FALSE(updateMainUpdateInit(log_, s));
  EXPECT_EQ(ReadText(root_ / "update" / "updates.ini"), "old");
}

TEST_F(MainRelease, StartsInstallerUpdaterInRootWithItsArguments) {
  fs::path out = root_ / "started.txt";
  // The script writes to started.tmp and then renames it, so the loop below, which waits for
  // started.txt, cannot meet a half-written file.
  WriteText(root_ / "updater",
            "#!/bin/sh\n"
            "printf '%s|%s|%s\\n' \"$(pwd)\" \"$1\" \"$2\" > started.tmp && mv started.tmp "
            "started.txt\n");
  fs::permissions(root_ / "updater", fs::perms::owner_all);
  ASSERT_TRUE(StartMainUpdater());
  // The updater is not waited for, so the test polls: 500 rounds of 10 ms, about five seconds at
  // most.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadText(out), fs::canonical(root_).string() + "|/silentall|-nofreqcheck\n");

  // With the program gone, the start itself must report the failure.
  fs::remove(root_ / "updater");
  EXPECT_FALSE(StartMainUpdater());
}

// The order of the steps matters: both failures must come before the first good read, because that
// read fills the cache. The test needs the cache to be empty at its start.
TEST_F(MainRelease, MainVersionIsReadOnceWhenPresent) {
  EXPECT_EQ(loadNowMainVersion(log_), "");
  EXPECT_TRUE(log_.Contains("updater.ini"));

  WriteText(root_ / "updater.ini", "[General]\nbroken line\n");
  EXPECT_EQ(loadNowMainVersion(log_), "");
  EXPECT_TRUE(log_.Contains("ini:"));

  WriteText(root_ / "updater.ini", "; installer\n[General]\nApplicationVersion = \"2.4.13.0\"\n");
  EXPECT_EQ(loadNowMainVersion(log_), "2.4.13.0");
  // The file now names another version, but the cached one is still given.
  WriteText(root_ / "updater.ini", "[General]\nApplicationVersion = 3.0.0.0\n");
  EXPECT_EQ(loadNowMainVersion(log_), "2.4.13.0");
}

}  // namespace
}  // namespace pos::updater
