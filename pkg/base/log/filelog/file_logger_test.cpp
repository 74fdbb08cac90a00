/*
 * Logs into a temporary folder and reads the result back, to check the logger's levels, message
 * texts, console split and fatal path, and the defaults of its settings. A test that looks at the
 * file builds its logger from Config, logs through it, then has Lines parse out.log. Nothing is
 * flushed in between: a test logs from one thread, and LineWriter has a lone caller's line in the
 * file when Write returns.
 */
#include "pkg/base/log/filelog/file_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace pos::log::filelog {
namespace {

namespace fs = std::filesystem;

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs that go on at the same time apart. The folder is only
    // named here; RotatingFile creates it at its first write.
    dir_ = fs::temp_directory_path() /
           ("filelog-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  LoggerConfig Config(Level level) {
    LoggerConfig c;
    c.level = level;
    // The file name stays unset, so the out.log that Lines reads is the default name.
    c.file.dir = dir_.string();
    return c;
  }

  std::vector<nlohmann::ordered_json> Lines() {
    std::ifstream in(dir_ / "out.log");
    std::vector<nlohmann::ordered_json> out;
    // parse throws on a line that is not whole JSON, so a torn line fails the test. A missing file
    // gives an empty list.
    for (std::string line; std::getline(in, line);)
      out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }

  fs::path dir_;
};

// The order is that of the text, because ordered_json keeps it; plain json would sort the keys and
// put "caller" before "lv".
std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

TEST_F(FileLoggerTest, DefaultsWriteJsonLinesInKeyOrder) {
  auto l = NewLogger(Config(Level::kDebug));
  ASSERT_TRUE(l.has_value()) << l.error().Text();
  (*l)->Debug("a", "b");
  (*l)->Infof("n={} {}", 5, "中文\"q\"");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(Keys(lines[0]), ::testing::ElementsAre("lv", "ts", "caller", "msg"));
  EXPECT_EQ(lines[0]["lv"], "debug");
  EXPECT_EQ(lines[0]["msg"], "ab");
  EXPECT_EQ(lines[1]["msg"], "n=5 中文\"q\"");
  // Whole seconds, without a fraction, then Z or a numeric offset such as +08:00.
  EXPECT_TRUE(std::regex_match(lines[1]["ts"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << lines[1]["ts"];
  // MatchesRegex must match the whole text, so a caller with more of its path than the last folder
  // fails.
  EXPECT_THAT(lines[1]["caller"].get<std::string>(),
              ::testing::MatchesRegex(R"(filelog/file_logger_test\.cpp:[0-9]+)"));
  // Compact: no blank after the separators.
  std::ifstream in(dir_ / "out.log");
  std::string first;
  std::getline(in, first);
  // Compared as raw text, since parsing would hide blanks. Searching backwards from position 0 can
  // only match at the start of the line.
  EXPECT_EQ(first.rfind("{\"lv\":\"debug\",\"ts\":\"", 0), 0u) << first;
}

TEST_F(FileLoggerTest, LevelCallerAndPrint) {
  auto c = Config(Level::kWarn);
  c.hideCaller = true;
  auto l = NewLogger(c);
  ASSERT_TRUE(l.has_value());
  (*l)->Debug("no");
  (*l)->Info("no");
  (*l)->Warn("yes");
  (*l)->Error(1, 2);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(Keys(lines[0]), ::testing::ElementsAre("lv", "ts", "msg"));
  EXPECT_EQ(lines[1]["lv"], "error");
  // Two numbers are joined with a blank, while two strings are not: "a" and "b" gave "ab" in the
  // test above.
  EXPECT_EQ(lines[1]["msg"], "1 2");
  // Callers skip building the text of entries below the level.
  EXPECT_FALSE((*l)->Enabled(Level::kInfo));
  EXPECT_TRUE((*l)->Enabled(Level::kWarn));

  // A second logger on the same file while the first still lives: it appends, so its entry is the
  // last line.
  auto info = NewLogger(Config(Level::kInfo));
  (*info)->Printf("  {} line \n", "std");
  EXPECT_EQ(Lines().back()["msg"], "std line");
  EXPECT_EQ(Lines().back()["lv"], "info");
}

// Whatever a message holds and however it reaches the logger, its line in the file stays within
// the bound and says how long the message was.
TEST_F(FileLoggerTest, LongMessagesAreCutToTheLineBoundAndSayTheirLength) {
  auto l = NewLogger(Config(Level::kDebug));
  ASSERT_TRUE(l.has_value());
  const std::string big(3 * kLineLimit, 'x');
  const std::string controls(kLineLimit, '\x01');
  (*l)->Info("a", big);
  (*l)->Debugf("b{}", controls);
  (*l)->Printf("{}", controls);
  (*l)->Info("short");
  std::ifstream in(dir_ / "out.log");
  std::vector<std::string> raw;
  for (std::string line; std::getline(in, line);) raw.push_back(line);
  ASSERT_EQ(raw.size(), 4u);
  for (const auto& line : raw) EXPECT_LT(line.size(), kLineLimit);  // the ending is not kept
  auto lines = Lines();
  // The length is that of the whole message before the cut: the leading "a" or "b" adds 1, and the
  // Printf text below has no such letter.
  EXPECT_TRUE(
      lines[0]["msg"].get<std::string>().ends_with(fmt::format("x...({} bytes)", big.size() + 1)));
  EXPECT_TRUE(lines[1]["msg"].get<std::string>().ends_with(
      fmt::format("\x01...({} bytes)", controls.size() + 1)));
  EXPECT_TRUE(lines[2]["msg"].get<std::string>().ends_with(
      fmt::format("\x01...({} bytes)", controls.size())));
  EXPECT_EQ(lines[3]["msg"], "short");
}

TEST_F(FileLoggerTest, UnknownLevelIsRefused) {
  auto l = ParseLevel("loud");
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().Text(), "unrecognized level: \"loud\"");
  // A refused level leaves nothing to build a logger from, so no file appears.
  EXPECT_FALSE(fs::exists(dir_ / "out.log"));
}

TEST_F(FileLoggerTest, ConsoleSplitsByLevel) {
  struct Case {
    Level level;
    const char* want_out;
    const char* want_err;
  };
  // At kWarn, stdout takes warn up to, not including, error, and stderr the rest. At kError the
  // stdout range is empty. kDPanic lies above kError, so no stderr output is made and the error
  // entry is dropped too.
  for (const Case& c : {Case{Level::kWarn, "warn-entry", "error-entry"},
                        Case{Level::kError, "", "error-entry"}, Case{Level::kDPanic, "", ""}}) {
    auto cfg = Config(c.level);
    cfg.enableConsole = true;
    auto l = NewLogger(cfg);
    ASSERT_TRUE(l.has_value());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    (*l)->Debug("debug-entry");
    (*l)->Info("info-entry");
    (*l)->Warn("warn-entry");
    (*l)->Error("error-entry");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    auto msgs = [](const std::string& text) {
      std::string got;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) {
        // The message follows the last tab. Messages are strung together without a separator, so
        // one stray entry changes the result, as in "warn-entryerror-entry".
        got += line.substr(line.rfind('\t') + 1);
        // time, level, caller and message, tab-separated
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
      }
      return got;
    };
    EXPECT_EQ(msgs(out), c.want_out) << static_cast<int>(c.level);
    EXPECT_EQ(msgs(err), c.want_err) << static_cast<int>(c.level);
  }
}

TEST_F(FileLoggerTest, FatalAlwaysReachesTheFileAndEndsWithStatus1) {
  // The forked child writes into this test's folder (the logger starts no threads).
  GTEST_FLAG_SET(death_test_style, "fast");
  // In the "fast" style the child goes on from this very point with the same dir_. The
  // "threadsafe" style would run the program again under another process id, and so with another
  // folder.
  EXPECT_EXIT(
      {
        auto l = NewLogger(Config(Level::kError));
        (*l)->Fatalf("init http server: {}", 5);
      },
      ::testing::ExitedWithCode(1), "");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Info is below the configured kError: the line is there because WriteFatal then hands the entry
  // straight to the file output, past the level check.
  EXPECT_EQ(lines[0]["lv"], "info");
  EXPECT_EQ(lines[0]["msg"], "init http server: 5");
}

TEST(EncoderSettings, GivenSettingsReplaceTheDefaultsAsAWhole) {
  LoggerConfig c;
  // Settings that are present are taken as they are, so levelKey stays empty; only absent ones, as
  // in `d` below, get the defaults.
  c.encoderConfig = EncoderConfig{};
  c.encoderConfig->messageKey = "m";
  c.Check();
  EXPECT_EQ(c.level, Level::kDebug);
  EXPECT_EQ(c.encoderConfig->levelKey, "");
  LoggerConfig d;
  d.Check();
  EXPECT_EQ(d.encoderConfig->timeKey, "ts");
}

}  // namespace
}  // namespace pos::log::filelog
