/*
 * Checks the conversions against known bytes and against each other. The iconv-based Utf8ToUtf16
 * serves as the measure for the hand-written validity check, and for the replacing conversion
 * wherever the text is valid.
 */
#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Encoding, ChineseTextInTheCodePagesOfTheFiles) {
  EXPECT_EQ(*FromUtf8("中文", "GB18030"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(*FromUtf8("中文", "GBK"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(*ToUtf8("\xD6\xD0\xCE\xC4", "CP936"), "中文");
  EXPECT_EQ(*Utf16ToUtf8(*Utf8ToUtf16("a中")), "a中");
  // One unit for one letter shows that no byte-order mark is put in front.
  EXPECT_EQ(Utf8ToUtf16("a")->size(), 1u);
}

TEST(Encoding, MalformedInputIsAnError) {
  EXPECT_FALSE(ToUtf8("\xD6", "GBK").has_value());        // cut in the middle of a character
  EXPECT_FALSE(FromUtf8("\xff\xfe", "GBK").has_value());  // not UTF-8
  EXPECT_FALSE(FromUtf8("😀", "GBK").has_value());         // not in the code page
}

// Many samples sit on both sides of a limit: C1 BF and C2 80 for two-byte forms, ED 9F BF and ED
// A0 80 around the surrogates, F4 8F BF BF and F4 90 80 80 around the highest code point. A change
// to the bounds in the check shows up as a disagreement with iconv.
TEST(Encoding, Utf8CheckAcceptsWhatTheConversionAccepts) {
  for (const char* text : {"",
                           "a",
                           "\xc3\xa9",
                           "\xc0\x80",
                           "\xc1\xbf",
                           "\xc2\x80",
                           "\xe0\x80\x80",
                           "\xe0\xa0\x80",
                           "\xed\xa0\x80",
                           "\xed\x9f\xbf",
                           "\xef\xbf\xbf",
                           "\xf0\x8f\xbf\xbf",
                           "\xf0\x90\x80\x80",
                           "\xf4\x8f\xbf\xbf",
                           "\xf4\x90\x80\x80",
                           "\xf5\x80\x80\x80",
                           "\xf8\x88\x80\x80\x80",
                           "\xc3",
                           "\xe2\x82",
                           "a\x80",
                           "\xe2\x28\xa1",
                           "\xfe",
                           "\xff",
                           "中文 ok"}) {
    EXPECT_EQ(IsUtf8(text), Utf8ToUtf16(text).has_value()) << ::testing::PrintToString(text);
  }
}

TEST(Encoding, ReplacingConversionMarksEachBadByte) {
  struct Case {
    const char* utf8;
    std::u16string want;
  };
  // The literal with 80 is split before the b because a hexadecimal escape takes in every hex
  // digit that follows. In E2 28 A1 the bracket survives, since only one byte is skipped after a
  // bad one.
  for (const Case& c : {Case{"", u""}, Case{"a中😀", u"a中😀"},
                        Case{"a\x80"
                             "b",
                             u"a\uFFFDb"},
                        Case{"\xe2\x82", u"\uFFFD\uFFFD"},              // cut off at the end
                        Case{"\xc0\x80", u"\uFFFD\uFFFD"},              // overlong
                        Case{"\xed\xa0\x80x", u"\uFFFD\uFFFD\uFFFDx"},  // a surrogate
                        Case{"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                        Case{"\xe2\x28\xa1", u"\uFFFD(\uFFFD"}, Case{"\xff中", u"\uFFFD中"}}) {
    EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.want) << ::testing::PrintToString(c.utf8);
    // The strict conversion has a value to compare only for valid text.
    if (IsUtf8(c.utf8)) {
      EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), *Utf8ToUtf16(c.utf8));
    }
  }
}

}  // namespace
}  // namespace platform
