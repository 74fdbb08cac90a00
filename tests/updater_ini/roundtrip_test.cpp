// The station writes update/updater.ini and the updater reads it: every value must come back as
// it was written, with every other key as it was, or be refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/utils/updater_config.h"
#include "pkg/utils/updater_config_test_support.h"
#include "platform/file_test_support.h"
#include "platform/socket_owner.h"
#include "tests/updater_ini/handoff_check.h"
#include "updater/core/profile_file.h"

namespace {

namespace fs = std::filesystem;
using pos::utils::SampleUpdaterConfig;
using pos::utils::UpdaterConfig;
using updater_ini::Field;
using updater_ini::Fields;

std::string S(const char* bytes, std::size_t n) { return std::string(bytes, n); }

struct Case {
  std::string value;
  bool written;  // false: the station refuses it
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"\"\"\"http://h/pos.xml", false},  // would run on over the following lines
      {"2.5.0.0\"\"\"", true},
      {"\"\"\"", false},
      {"\"\"\"x\"\"\"", false},
      {"\"quoted\"", false},  // would lose its quotes
      {"\"\"", false},
      {"\"", true},
      {"\"half", true},
      {"half\"", true},
      {" \"x\" ", true},
      {"\"\" x ", false},
      {"`", true},
      {"`x`", true},
      {"a`b\"\"\"", true},
      {";x", true},
      {"x;", true},
      {"#", true},
      {"a#b;c", true},
      {"`;#", true},
      {"[UPDATER]", true},
      {"[", true},
      {"]", true},
      {"a=b", true},
      {"=", true},
      {" lead", true},
      {"trail ", true},
      {"\t tabs \t", true},
      {" ", true},
      {S("a\0b", 3), true},
      {S("\0", 1), true},
      {"a\rb", true},
      {"\r", true},
      {"a\nb", true},
      {"a\r\nb", true},
      {"a \nb", true},  // the blank before the line break is part of the value
      {"\n[APPLICATION]\nversion=9.9.9.9\nlocation=C:\\evil.exe", true},
      {"x\n", true},
      {"\n", true},
      {"a\n\"\"\"", true},
      {"a\"\"\"\nb", false},  // its first line would end the value
      {"a\"\"\" \t\r\nb", false},
      {"a\n\"\"\"\nb", false},
      {"a\n\"\"\"\r\r\nb", true},
      {"a\xE2\x80\xA8"
       "b",
       false},                      // U+2028: no GBK form
      {"\xF0\x9F\x98\x80", false},  // outside GBK
      {"\xC3", false},              // not UTF-8
      {"中文 端;€", true},
      {std::string(64 * 1024, 'x'), true},
      {std::string(32 * 1024, ';') + "\n" + std::string(32 * 1024, '`'), true},
  };
  return cases;
}

TEST(UpdaterIni, EveryFieldReadsBackExactlyOrIsRefusedBeforeWriting) {
  const fs::path dir =
      fs::temp_directory_path() / ("updater-ini-roundtrip-" + std::to_string(platform::SelfPid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "update");
  const fs::path file = dir / "update/updater.ini";
  for (std::size_t field = 0; field < Fields().size(); ++field) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(Fields()[field].key) + " = " + c.value.substr(0, 40));
      ASSERT_TRUE(pos::utils::WriteUpdaterConfig(dir.string(), SampleUpdaterConfig()));
      const std::string before = platform::FileBytes(file.string());
      UpdaterConfig cfg = SampleUpdaterConfig();
      cfg.*Fields()[field].member = c.value;
      auto st = pos::utils::WriteUpdaterConfig(dir.string(), cfg);
      EXPECT_EQ(bool(st), c.written) << (st ? "" : st.error().Text());
      if (!st) {
        EXPECT_EQ(platform::FileBytes(file.string()), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "update"), fs::directory_iterator()),
                  1);
        continue;
      }
      const auto back = brelvo::ProfileFile::Load(file.string()).AllValues();
      EXPECT_EQ(back, updater_ini::WhatTheUpdaterMustRead(cfg));
    }
  }
  fs::remove_all(dir);
}

// Brelvo writes into the same file (the installed version, the language): each value comes back
// through its own reader, with every other key as it was, or is refused and the file stays.
TEST(UpdaterIni, BrelvosWriterReadsBackOrRefusesEachValue) {
  const fs::path dir = fs::temp_directory_path() /
                       ("updater-ini-brelvo-writer-" + std::to_string(platform::SelfPid()));
  fs::remove_all(dir);
  const std::string file = (dir / "update/updater.ini").string();
  for (const Field& field : {Fields()[0], Fields()[5], Field{"notify", "skin", nullptr}}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(field.key) + " = " + c.value.substr(0, 40));
      ASSERT_TRUE(pos::utils::WriteUpdaterConfig(dir.string(), SampleUpdaterConfig()));
      const std::string before = platform::FileBytes(file);
      auto want = updater_ini::WhatTheUpdaterMustRead(SampleUpdaterConfig());
      const bool written = !brelvo::WriteProfileString(file, field.section, field.key, c.value);
      // It may write more than the station (a """ that nothing below closes reads back), never
      // less.
      if (c.written) {
        EXPECT_TRUE(written);
      }
      if (!written) {
        EXPECT_EQ(platform::FileBytes(file), before);
        continue;
      }
      want[{field.section, field.key}] = c.value;
      EXPECT_EQ(brelvo::ProfileFile::Load(file).AllValues(), want);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
