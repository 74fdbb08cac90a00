/*
 * Checks escaping and unescaping against one table, each row read in both directions.
 */
#include "platform/backslash_escape.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(BackslashEscape, KeepsTextOnOneLineAndComesBackWhole) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"", ""},
      {R"(C:\pos\update)", R"(C:\\pos\\update)"},
      {"a\tb\nc\rd", R"(a\tb\nc\rd)"},
      {"\\n is not a line break", R"(\\n is not a line break)"},
      {"收银台 \"x\"", "收银台 \"x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackslashEscape(c.text), c.escaped) << c.text;
    EXPECT_EQ(BackslashUnescape(c.escaped), c.text) << c.escaped;
  }
  // Kept out of the table because it works one way only: the result, escaped again, would be aqb
  // and two backslashes.
  EXPECT_EQ(BackslashUnescape(R"(a\qb\)"), R"(aqb\)");
}

}  // namespace
}  // namespace platform
