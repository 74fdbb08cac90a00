/*
 * Checks, through a MemoryLogger, the message text that the logging calls build, and the places
 * where Clip cuts.
 */
#include "pkg/log/logger.h"

#include <gtest/gtest.h>

#include "pkg/log/memory_logger.h"

namespace pos::log {
namespace {

TEST(Logger, PlainFormsSpaceOnlyBetweenNonTexts) {
  MemoryLogger l;
  l.Error("a", "b");
  l.Error(1, 2);
  // No space appears here, because each pair of neighbours includes a text.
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

TEST(Logger, EveryMessageIsClippedToTheLineLimit) {
  MemoryLogger l;
  const std::string big(3 * kLineLimit, 'x');
  l.Info("a", big);
  l.Debugf("b{}", big);
  l.Info("short");
  auto e = l.Entries();
  // The first message has 1 + 3 * 16384 = 49153 bytes. "a" takes one byte of the limit, so 16383
  // of the x remain, and the suffix, which comes on top of the limit, names the full length.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].msg,
            "a" + std::string(kLineLimit - 1, 'x') + fmt::format("...({} bytes)", big.size() + 1));
  EXPECT_EQ(e[1].msg.substr(0, kLineLimit), "b" + big.substr(0, kLineLimit - 1));
  EXPECT_EQ(e[2].msg, "short");
}

TEST(Clip, CutsBeforeAUtf8SequenceAndSaysTheLength) {
  // "中" is three bytes; a limit inside it cuts before it.
  EXPECT_EQ(Clip("ab中cd", 3), "ab...(7 bytes)");
  // The limit falls right after the three-byte character (2 + 3 = 5), so the cut need not move
  // back.
  EXPECT_EQ(Clip("ab中cd", 5), "ab中...(7 bytes)");
  EXPECT_EQ(Clip("ab中cd", 7), "ab中cd");
  EXPECT_EQ(Clip("", 0), "");
}

}  // namespace
}  // namespace pos::log
