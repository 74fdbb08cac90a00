#include "pkg/log/logger.h"

#include <gtest/gtest.h>

#include "pkg/log/memory_logger.h"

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

}  // namespace
}  // namespace pos::log
