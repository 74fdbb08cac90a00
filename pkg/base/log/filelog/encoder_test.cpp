#include "pkg/base/log/filelog/encoder.h"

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
  void SetUp() override {
    const char* tz = std::getenv("TZ");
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
    bool quoted = false;
    EXPECT_EQ(TimeText(cfg, Sample(), &quoted), c.want) << c.enc;
    EXPECT_EQ(quoted, c.quoted) << c.enc;
  }
}

TEST_F(InZone, EntryLayouts) {
  EncoderConfig cfg = EncoderConfig::Defaults();
  Entry e{Level::kWarn, Sample(), "../../core/pos/run.cpp", 42, "Run", "hello \"x\"\n"};
  EXPECT_EQ(EncodeJson(cfg, e),
            "{\"lv\":\"warn\",\"ts\":\"2026-07-16T09:43:20+08:00\",\"caller\":\"pos/run.cpp:42\","
            "\"msg\":\"hello \\\"x\\\"\\n\"}\n");
  EXPECT_EQ(EncodeConsole(cfg, e),
            "2026-07-16T09:43:20+08:00\twarn\tpos/run.cpp:42\thello \"x\"\n\n");

  cfg.levelEncoder = "capital";
  cfg.callerEncoder = "full";
  cfg.functionKey = "fn";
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
  cfg.levelKey = cfg.timeKey = cfg.callerKey = "";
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
           std::string("cut \xf0\x9f\x98 inside"),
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

// Every line as written holds at most kLineLimit bytes, whatever its message holds: the
// message is cut on a character of its written form (never inside an escape, a UTF-8 sequence
// or the replacement of a broken one), as late as the bound allows, and says its full length.
TEST_F(InZone, EveryLineAsWrittenFitsTheLineLimit) {
  auto repeat = [](std::string_view unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
  };
  // With no other keys, a line is {"msg":"..."} and a line ending: 11 bytes around the text.
  // A cut text of these lengths ends with a note of 16 bytes, "...(16xxx bytes)".
  const size_t fits = kLineLimit - 11;
  struct Case {
    const char* name;
    std::string msg;
  };
  const Case cases[] = {
      {"control bytes", std::string(kLineLimit, '\x01')},
      {"nul bytes", std::string(kLineLimit, '\0')},
      {"short escapes", repeat("\"\\\n", kLineLimit)},
      {"broken sequences", std::string(kLineLimit, '\xff')},
      {"cut sequences", repeat("\xe4\xb8", kLineLimit)},
      {"three-byte characters", repeat("\xe4\xb8\xad", 3 * kLineLimit)},
      {"four-byte characters", "a" + repeat("\xf0\x9f\x98\x80", 2 * kLineLimit)},
      {"a character across the cut", std::string(fits - 17, 'a') + repeat("\xe4\xb8\xad", 30)},
      {"an escape across the cut", std::string(fits - 19, 'a') + std::string(20, '\x02')},
      {"ascii, one byte too long", std::string(fits + 1, 'a')},
      {"ascii that fits exactly", std::string(fits, 'a')},
      {"controls that fit exactly", std::string(fits - 6, 'a') + "\x03"},
  };
  for (bool defaults : {false, true}) {
    EncoderConfig cfg = EncoderConfig::Defaults();
    if (!defaults) cfg.levelKey = cfg.timeKey = cfg.callerKey = "";
    for (const Case& c : cases) {
      Entry e{Level::kInfo, Sample(), "../../pkg/transport/http_conn.cpp", 42, "F", c.msg};
      const std::string line = EncodeJson(cfg, e);
      ASSERT_LE(line.size(), kLineLimit) << c.name;
      const std::string whole =
          nlohmann::json(c.msg).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // The line is JSON, and its text is UTF-8: no sequence was cut.
      const std::string msg = nlohmann::json::parse(line)["msg"];
      const std::string full = nlohmann::json::parse(whole);
      const size_t written = nlohmann::json(msg).dump().size();
      if (line.size() - written + whole.size() <= kLineLimit) {
        EXPECT_EQ(msg, full) << c.name << ": the whole message fits";
        continue;
      }
      const std::string note = fmt::format("...({} bytes)", c.msg.size());
      ASSERT_TRUE(msg.ends_with(note)) << c.name << ": " << msg.substr(msg.size() - 40);
      // What is left is the beginning of the whole message, as written, on a character.
      const std::string kept = msg.substr(0, msg.size() - note.size());
      EXPECT_EQ(full.substr(0, kept.size()), kept) << c.name;
      // As late as the bound allows: one more character (6 bytes at most) would not fit.
      EXPECT_GT(line.size() + 6, kLineLimit) << c.name;
    }
  }
  // Exactly at the bound nothing is cut.
  Entry e;
  const std::string exact(fits, 'a');
  const std::string over(fits + 1, 'a');
  e.message = exact;
  EncoderConfig bare = EncoderConfig::Defaults();
  bare.levelKey = bare.timeKey = bare.callerKey = "";
  EXPECT_EQ(EncodeJson(bare, e).size(), kLineLimit);
  e.message = over;
  EXPECT_EQ(EncodeJson(bare, e), "{\"msg\":\"" + std::string(fits - 16, 'a') +
                                     fmt::format("...({} bytes)", fits + 1) + "\"}\n");
}

// The console writes the message as it is, cut to the same bound.
TEST_F(InZone, EveryConsoleLineFitsTheLineLimit) {
  EncoderConfig cfg = EncoderConfig::Defaults();
  Entry e{Level::kInfo, Sample(), "../../pkg/transport/http_conn.cpp", 42, "F", ""};
  for (const std::string& msg : {std::string(3 * kLineLimit, 'a'), std::string(kLineLimit, '\xff'),
                                 std::string(kLineLimit, '\x01')}) {
    e.message = msg;
    const std::string line = EncodeConsole(cfg, e);
    EXPECT_LE(line.size(), kLineLimit);
    EXPECT_TRUE(line.ends_with(fmt::format("...({} bytes)\n", msg.size())));
  }
  e.message = "short";
  EXPECT_TRUE(EncodeConsole(cfg, e).ends_with("\tshort\n"));
}

}  // namespace
}  // namespace pos::log::filelog
