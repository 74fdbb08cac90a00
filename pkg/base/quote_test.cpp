/*
 * Runs Quote over a table of inputs with their exact outputs, from the empty text to control bytes
 * and UTF-8 text.
 */
#include "pkg/base/quote.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(Quote, EscapesQuotesBackslashesAndControlBytesOnly) {
  // The control-byte input carries its length, since a plain literal would end at its leading NUL.
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\pos\)", R"("C:\\pos\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string_view("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"收银台 ~", "\"收银台 ~\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pos
