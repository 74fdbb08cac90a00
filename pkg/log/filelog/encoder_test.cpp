/*
 * Compares the encoders' output with exact strings for one fixed instant, under a time zone that a
 * fixture sets and puts back. The last test holds JSON messages, broken UTF-8 included, against
 * what nlohmann::json writes for the same text.
 */
#include "pkg/log/filelog/encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace pos::log::filelog {
namespace {

using namespace std::chrono;

// 2026-07-16 01:43:20.123456789 UTC, shown in a fixed zone of +08:00.
system_clock::time_point Sample() {
  return system_clock::from_time_t(1784166200) + nanoseconds(123456789);
}

class InZone : public ::testing::Test {
 protected:
  // POSIX writes zones east of UTC with a minus, so "CST-8" means +08:00, without daylight saving.
  // tzset makes the C library take up the changed variable.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer from getenv. `had_` tells an
    // unset variable from an empty one, so that TearDown restores the right state.
    old_ = tz ? tz : "";
    had_ = tz != nullptr;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::string old_;
  bool had_ = false;
};

TEST_F(InZone, TimeEncoders) {
  struct Case {
    const char* enc;
    const char* layout;
    const char* want;
    bool quoted;
  };
  // The instant has 19 digits in nanoseconds, more than a double holds, hence the rounded ends of
  // "millis" and of the unknown encoder "other". The last row shows that a layout overrides the
  // encoder.
  for (const Case& c : {
           Case{"rfc3339", "", "2026-07-16T09:43:20+08:00", true},
           Case{"RFC3339Nano", "", "2026-07-16T09:43:20.123456789+08:00", true},
           Case{"iso8601", "", "2026-07-16T09:43:20.123+0800", true},
           Case{"millis", "", "1784166200123.4568", false},
           Case{"nanos", "", "1784166200123456789", false},
           Case{"other", "", "1784166200.1234567", false},
           Case{"rfc3339", "%Y/%m/%d %H:%M:%S.%f", "2026/07/16 09:43:20.123", true},
       }) {
    EncoderConfig cfg = EncoderConfig::Defaults();
    cfg.timeEncoder = c.enc;
    cfg.timeLayout = c.layout;
    // Starts false, so the rows that expect true show that TimeText sets it.
    bool quoted = false;
    EXPECT_EQ(TimeText(cfg, Sample(), &quoted), c.want) << c.enc;
    EXPECT_EQ(quoted, c.quoted) << c.enc;
  }
}

TEST_F(InZone, EntryLayouts) {
  EncoderConfig cfg = EncoderConfig::Defaults();
  // The message ends in a line break of its own: JSON escapes it, while the console line ends in
  // two breaks, the message's and the line ending.
  Entry e{Level::kWarn, Sample(), "../../core/pos/run.cpp", 42, "Run", "hello \"x\"\n"};
  EXPECT_EQ(EncodeJson(cfg, e),
            "{\"lv\":\"warn\",\"ts\":\"2026-07-16T09:43:20+08:00\",\"caller\":\"pos/run.cpp:42\","
            "\"msg\":\"hello \\\"x\\\"\\n\"}\n");
  EXPECT_EQ(EncodeConsole(cfg, e),
            "2026-07-16T09:43:20+08:00\twarn\tpos/run.cpp:42\thello \"x\"\n\n");

  cfg.levelEncoder = "capital";
  cfg.callerEncoder = "full";
  cfg.functionKey = "fn";
  // An empty key removes the time, and the level then opens the object.
  cfg.timeKey = "";
  EXPECT_EQ(EncodeJson(cfg, e),
            "{\"lv\":\"WARN\",\"caller\":\"../../core/pos/run.cpp:42\",\"fn\":\"Run\","
            "\"msg\":\"hello \\\"x\\\"\\n\"}\n");
  cfg.levelEncoder = "capitalColor";
  EXPECT_EQ(LevelText(cfg, Level::kError), "\x1b[31mERROR\x1b[0m");
}

// Messages are written as the JSON library writes them: escapes, UTF-8 kept, and text that is
// not UTF-8 replaced.
TEST(EncodeJson, MessagesAsTheJsonLibraryWritesThem) {
  EncoderConfig cfg = EncoderConfig::Defaults();
  // Only the message key is left, so the expected line needs no time or level.
  cfg.levelKey = cfg.timeKey = cfg.callerKey = "";
  // The message with a NUL is given its length of 12, or it would end after "nul ".
  for (std::string msg : {
           std::string("access  /assets/js/app.js, map[cost:151.2\xc2\xb5s status:200]"),
           std::string("q\"b\\s/ \b\f\n\r\t \x01\x1f\x7f end"),
           std::string("\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf"),
           // One fault each, so that none hides another.
           std::string("lone \x80."),
           std::string("lone \xff."),
           std::string("overlong \xc0\x80."),
           std::string("overlong \xe0\x80\xaf."),
           std::string("overlong \xf0\x80\x80\x80."),
           std::string("surrogate \xed\xa0\x80."),
           std::string("past the end \xf4\x90\x80\x80."),
           std::string("cut \xe4\xb8"),
           std::string("nul \0 inside", 12),
           std::string(),
       }) {
    Entry e;
    e.message = msg;
    EXPECT_EQ(
        EncodeJson(cfg, e),
        "{\"msg\":" +
            nlohmann::json(msg).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            "}\n")
        << msg;
  }
}

}  // namespace
}  // namespace pos::log::filelog
