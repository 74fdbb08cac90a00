/*
 * Checks that conf.yml settings are taken when usable and fall back to their defaults when not.
 * The ParseConf tests work on text in memory: one full file, then a table of damaged ones. The
 * ReadConf test writes each case to a temporary file, since the size bound and the missing file
 * exist just at that level, and also compares the notes meant for the worker's log.
 */
#include "core/pos/config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace pos::core::config {
namespace {

// The values differ from the defaults, so a key that was not taken shows up as a failed check.
TEST(ParseConf, FullFileIsTaken) {
  Config c = ParseConf(R"(
debug: true
cancelActive: true
verifyCert: false
proxyCaFile: /etc/corvane/proxy-ca.pem
logger:
  level: WARN
  hideCaller: true
  enableConsole: true
  file:
    dir: logs
    name: pos.log
    maxSize: 5
    maxBackup: 3
    maxAge: 7
    compress: true
  encoderConfig:
    messageKey: message
    timeEncoder:
      layout: "%H:%M"
)");
  EXPECT_TRUE(c.debug);
  EXPECT_TRUE(c.cancelActive);
  EXPECT_FALSE(c.verifyCert);
  EXPECT_EQ(c.proxyCaFile, "/etc/corvane/proxy-ca.pem");
  EXPECT_TRUE(ParseConf("").verifyCert);  // checks stay on unless the file turns them off
  EXPECT_EQ(c.logger.level, log::Level::kWarn);
  EXPECT_TRUE(c.logger.hideCaller);
  EXPECT_TRUE(c.logger.enableConsole);
  EXPECT_EQ(c.logger.file.dir, "logs");
  EXPECT_EQ(c.logger.file.name, "pos.log");
  EXPECT_EQ(c.logger.file.maxSize, 5);
  EXPECT_EQ(c.logger.file.maxBackup, 3);
  EXPECT_EQ(c.logger.file.maxAge, 7);
  EXPECT_TRUE(c.logger.file.compress);
  ASSERT_TRUE(c.logger.encoderConfig.has_value());
  EXPECT_EQ(c.logger.encoderConfig->messageKey, "message");
  EXPECT_EQ(c.logger.encoderConfig->levelKey, "");  // the given settings replace the defaults
  EXPECT_EQ(c.logger.encoderConfig->timeLayout, "%H:%M");
}

TEST(ParseConf, LenientDecoding) {
  struct Case {
    const char* text;
    bool cancel;
    int64_t max_size;
    log::Level level;
  };
  using log::Level;
  // A bad value costs its own key alone. "yes-please" does not convert to a bool, so cancelActive
  // stays false while the level beside it becomes info; "logger: 5" is not a map and is passed
  // over, yet the key after it is still read.
  for (const Case& c : {
           Case{"", false, 0, Level::kDebug},
           Case{"{{not yaml", false, 0, Level::kDebug},
           Case{"- a list", false, 0, Level::kDebug},
           Case{"cancelActive: yes-please\nlogger: {level: info}", false, 0, Level::kInfo},
           Case{"cancelActive: true\nlogger: {file: {maxSize: big, maxAge: 2}}", true, 0,
                Level::kDebug},
           Case{"unknown: 1\nlogger: {file: {maxSize: 7}, level: [x]}", false, 7, Level::kDebug},
           Case{"logger: 5\ncancelActive: true", true, 0, Level::kDebug},
       }) {
    Config got = ParseConf(c.text);
    EXPECT_EQ(got.cancelActive, c.cancel) << c.text;
    EXPECT_EQ(got.logger.file.maxSize, c.max_size) << c.text;
    EXPECT_EQ(got.logger.level, c.level) << c.text;
    // None of the texts has an encoderConfig map, so the optional must stay empty rather than hold
    // a blank record.
    EXPECT_FALSE(got.logger.encoderConfig.has_value()) << c.text;
  }
}

// What the worker cannot use takes its default, with a line for its log; a file beyond the bound
// is not parsed at all.
TEST(ReadConf, UnusableValuesAndOversizedFilesTakeDefaults) {
  namespace fs = std::filesystem;
  // The random suffix keeps test runs that share the temporary folder from using the same file.
  fs::path file = fs::temp_directory_path() / ("conf-" + std::to_string(std::random_device()()));
  // "cancelActive: true" and a comment, `size` bytes in all.
  auto sized = [](size_t size) {
    // The head is 21 bytes and the final line feed 1, so a size of 1048576 gets 1048554 filler
    // bytes. The setting comes first so that parsing a cut-off file would still turn cancelActive
    // on and fail the oversized case. `size` must be at least 22, or the subtraction wraps.
    std::string head = "cancelActive: true\n# ";
    return head + std::string(size - head.size() - 1, 'x') + "\n";
  };
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    bool cancel;
    log::Level level;
    const char* note;  // nullptr: none
  };
  using log::Level;
  for (const Case& c : {
           Case{"missing", "", false, Level::kDebug, nullptr},
           Case{"verbose", "cancelActive: true\nlogger: {level: verbose}\n", true, Level::kDebug,
                "conf.yml: logger level \"verbose\" names no level: the default level debug is "
                "used"},
           Case{"warn", "logger: {level: WARN}\n", false, Level::kWarn, nullptr},
           Case{"at the bound", sized(kMaxConfSize), true, Level::kDebug, nullptr},
           Case{"beyond the bound", sized(kMaxConfSize + 1), false, Level::kDebug,
                "conf.yml is larger than 1048576 bytes: it is not read, every setting takes its "
                "default"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so an empty text really means a missing one.
    fs::remove(file);
    // The temporary stream closes at the end of this statement, so the text is on file before
    // ReadConf opens it.
    if (!c.text.empty()) std::ofstream(file, std::ios::binary) << c.text;
    ReadConfig got = ReadConf(file.string());
    EXPECT_EQ(got.conf.cancelActive, c.cancel);
    EXPECT_EQ(got.conf.logger.level, c.level);
    if (c.note) {
      EXPECT_EQ(got.notes, std::vector<std::string>{c.note});
    } else {
      EXPECT_TRUE(got.notes.empty());
    }
  }
  fs::remove(file);
}

}  // namespace
}  // namespace pos::core::config
