#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Encoding, ChineseTextInTheCodePagesOfTheFiles) {
  EXPECT_EQ(*FromUtf8("中文", "GB18030"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(*FromUtf8("中文", "GBK"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(*ToUtf8("\xD6\xD0\xCE\xC4", "CP936"), "中文");
  EXPECT_EQ(*Utf16ToUtf8(*Utf8ToUtf16("a中")), "a中");
  EXPECT_EQ(Utf8ToUtf16("a")->size(), 1u);
}

TEST(Encoding, MalformedInputIsAnError) {
  EXPECT_FALSE(ToUtf8("\xD6", "GBK").has_value());        // cut in the middle of a character
  EXPECT_FALSE(FromUtf8("\xff\xfe", "GBK").has_value());  // not UTF-8
  EXPECT_FALSE(FromUtf8("😀", "GBK").has_value());         // not in the code page
}

}  // namespace
}  // namespace platform
