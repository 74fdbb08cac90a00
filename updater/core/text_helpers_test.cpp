/*
 * Runs the text helpers over tables of inputs and expected results, with the input printed on a
 * mismatch so that the failing row can be found. Malformed and oversized inputs stand beside the
 * ordinary ones, and a last test checks relations between the shared constants.
 */
#include "updater/core/text_helpers.h"

#include <gtest/gtest.h>

#include "updater/core/constants.h"

namespace brelvo {
namespace {

// The expected text for the lone surrogate is split before "A" because a hex escape would take
// that letter as one more digit.
TEST(DecodeHexText, GroupsOfFourDigits) {
  struct Case {
    const char* hex;
    const char* want;
  };
  for (const Case& c :
       {Case{"00480069", "Hi"}, Case{"4E2D", "\xE4\xB8\xAD"}, Case{"00410000", "A"}, Case{"", ""},
        Case{"004a", "J"}, Case{"004A", "J"}, Case{"0041004", "A@"},  // three digits left: 0040
        Case{"D83DDE00", "\xF0\x9F\x98\x80"},                         // surrogate pair
        Case{"D83D0041",
             "\xEF\xBF\xBD"
             "A"},                 // lone high surrogate
        Case{"00zz0042", "B"}}) {  // non-digits count 0
    auto got = DecodeHexText(c.hex);
    ASSERT_TRUE(got.has_value()) << c.hex;
    EXPECT_EQ(*got, c.want) << c.hex;
  }
  // Five digits leave one over and six leave two; both make the whole text undecodable, even
  // though "0041" alone would decode.
  EXPECT_FALSE(DecodeHexText("00410").has_value());
  EXPECT_FALSE(DecodeHexText("004100").has_value());
}

TEST(LetterCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(LowerCaseCopy("ReStartSystemApp"), "restartsystemapp");
  // The capital É (C3 89) stays a capital while the ASCII "C" changes.
  EXPECT_EQ(LowerCaseCopy("\xC3\x89t\xC3\xA9 Corvanepos\xE7\xAB\xAF"),
            "\xC3\x89t\xC3\xA9 corvanepos\xE7\xAB\xAF");
  EXPECT_EQ(UpperCaseCopy("hkey_local_machine"), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(UpperCaseCopy("\xC3\xA9z"), "\xC3\xA9Z");
}

TEST(ReadDecimalPrefix, LikeTheCLibrary) {
  struct Case {
    const char* text;
    int want;
  };
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int.
  for (const Case& c : {Case{"5000", 5000}, Case{"  -3x", -3}, Case{"+12abc", 12}, Case{"abc", 0},
                        Case{"", 0}, Case{"=5", 0}, Case{"\t7", 7}, Case{"99999999999", 2147483647},
                        Case{"-99999999999", -2147483647 - 1}}) {
    EXPECT_EQ(ReadDecimalPrefix(c.text), c.want) << c.text;
  }
}

TEST(FormatLanguageText, PlacesTakeTheValuesInTurn) {
  struct Case {
    const char* format;
    std::vector<std::string> values;
    const char* want;
  };
  // A place without a value becomes empty, and "%d", "%n" and a final "%" are left alone without
  // using up a value.
  for (const Case& c : {
           Case{"%s: %s needs to be closed. Close %s?",
                {"A", "Shop", "A"},
                "A: Shop needs to be closed. Close A?"},
           Case{"100%% of %ls", {"x"}, "100% of x"},
           Case{"%s and %s", {"one"}, "one and "},
           Case{"%d %n %x%", {"v"}, "%d %n %x%"},
           Case{"%S", {"wide"}, "wide"},
       }) {
    EXPECT_EQ(FormatLanguageText(c.format, c.values), c.want) << c.format;
  }
}

TEST(Constants, WordsOfTwoFamiliesAreEqual) {
  // The same word is defined in two groups of constants; these checks fail if only one of them is
  // changed.
  EXPECT_EQ(kActionRun, kEventActionRun);
  EXPECT_EQ(kAttributeHidden, kRunModeHidden);
  EXPECT_TRUE(kLanguageDefault.empty());
  EXPECT_EQ(kCommandLineSwitches.front(), "-language");
  EXPECT_EQ(kCommandLineSwitches.back(), "-checkforupdates");
}

}  // namespace
}  // namespace brelvo
