#include "pkg/base/log/logger.h"

#include <gtest/gtest.h>

#include "pkg/base/log/memory_logger.h"

namespace pos::log {
namespace {

TEST(Logger, PlainFormsSpaceOnlyBetweenNonTexts) {
  MemoryLogger l;
  l.Error("a", "b");
  l.Error(1, 2);
  l.Info("n=", 5, "!");
  l.Warnf("{} of {}", 1, "two");
  auto e = l.Entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].msg, "ab");
  EXPECT_EQ(e[1].msg, "1 2");
  EXPECT_EQ(e[2].msg, "n=5!");
  EXPECT_EQ(e[3].msg, "1 of two");
  EXPECT_EQ(e[3].level, Level::kWarn);
}

TEST(Logger, ErrorsPrintTheirText) {
  MemoryLogger l;
  l.Error(Wrap("init http server", Error("bind")));
  EXPECT_EQ(l.Entries().at(0).msg, "init http server: bind");
}

// The limit counts the bytes of the text as a log line writes it, note included: an escape
// takes six bytes or two, a broken UTF-8 sequence the three of U+FFFD, and no character is cut.
TEST(Clip, CutsOnACharacterOfTheWrittenFormAndSaysTheLength) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"ab中cd", 7, "ab中cd"},
      {"", 0, ""},
      {std::string(20, 'x'), 20, std::string(20, 'x')},
      {std::string(20, 'x'), 19, "xxxxxx...(20 bytes)"},
      // The character would straddle the cut: it goes whole.
      {"xxxxx中" + std::string(14, 'y'), 20, "xxxxx...(22 bytes)"},
      {std::string(10, '\x01'), 30, "\x01\x01...(10 bytes)"},
      {std::string(10, '\xff'), 29, std::string(5, '\xff') + "...(10 bytes)"},
      {std::string(10, '"'), 15, "\"...(10 bytes)"},
      // Raw bytes within the limit that are longer as written.
      {std::string(10, '\n'), 10, "...(10 bytes)"},
      {[] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += "\xe4\xb8";
         return s;
       }(),
       20, "\xe4\xb8\xe4\xb8...(20 bytes)"},
      // A limit below the note's own length keeps nothing but the note.
      {std::string(100, 'x'), 5, "...(100 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clip(c.text, c.limit), c.want) << c.text << " " << c.limit;
}

}  // namespace
}  // namespace pos::log
