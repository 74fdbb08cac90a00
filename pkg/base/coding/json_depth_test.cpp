#include "pkg/base/coding/json_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/base/coding/lenient_json.h"

namespace pos::coding {
namespace {

std::string Nest(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", true},
      {"1", true},
      {Nest(3), true},
      {R"({"a":[{"b":1}]})", true},
      {R"({"a":[{"b":[]}]})", false},
      {std::string(3, '['), true},
      {std::string(4, '['), false},
      {"[[[]]][[[]]]", true},               // depth falls back between siblings
      {R"(["[[[[", "{{{{"])", true},        // brackets in strings
      {R"(["\"[[[[", "\\", [[]]])", true},  // an escaped quote does not end the string
      {R"(["\\"[[[[]]]])", false},          // an escaped backslash does
      {"]]]][[[", true},                    // stray closers do not buy depth
  };
  for (const auto& c : cases) EXPECT_EQ(CheckNesting(c.text, 3).has_value(), c.ok) << c.text;
}

TEST(JsonNesting, ParseJsonRefusesTextsNestedBeyondTheBound) {
  EXPECT_TRUE(ParseJson(Nest(kMaxJsonDepth)).has_value());
  auto deep = ParseJson(Nest(200000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "json: nested deeper than 512 levels");
}

}  // namespace
}  // namespace pos::coding
