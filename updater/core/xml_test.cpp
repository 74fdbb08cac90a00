/*
 * Checks the XML cursor on a small document held in memory and the file reader on files written to
 * a temporary directory. The cursor test is one long walk in which each step depends on the
 * position the step before left. The file tests write exact bytes, so that the encoding choice and
 * the length check are met at known sizes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/encoding.h"
#include "updater/core/xml_cursor.h"
#include "updater/core/xml_text.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

TEST(XmlCursor, FindsChildrenByNameInAnyOrderAndRewinds) {
  CXmlCursor x;
  ASSERT_TRUE(x.SetDoc(R"(<?xml version="1.0"?>
    <ROOT><B k="v">bee &amp; co</B><A>first<![CDATA[<cd>]]></A><A>second</A><C/></ROOT>)"));
  EXPECT_FALSE(x.FindElem("A")) << "A is not at the top level";
  ASSERT_TRUE(x.FindElem("ROOT"));
  ASSERT_TRUE(x.IntoElem());
  ASSERT_TRUE(x.FindElem("A"));
  EXPECT_EQ(x.GetData(), "first<cd>");
  EXPECT_FALSE(x.FindElem("B")) << "the search runs on after the current element";
  x.ResetMainPos();
  ASSERT_TRUE(x.FindElem("B"));
  EXPECT_EQ(x.GetData(), "bee & co");
  EXPECT_EQ(x.GetAttrib("k"), "v");
  EXPECT_EQ(x.GetAttrib("missing"), "");
  ASSERT_TRUE(x.FindElem("A"));
  ASSERT_TRUE(x.FindElem("A"));
  EXPECT_EQ(x.GetData(), "second");
  ASSERT_TRUE(x.FindElem());
  EXPECT_EQ(x.GetTagName(), "C");
  EXPECT_FALSE(x.FindElem("a")) << "names are case-sensitive";

  CXmlCursor copy = x;  // its own position over the same document
  copy.ResetMainPos();
  ASSERT_TRUE(copy.FindElem("B"));
  EXPECT_EQ(x.GetTagName(), "C");

  ASSERT_TRUE(x.OutOfElem());
  EXPECT_EQ(x.GetTagName(), "ROOT");
  // The first OutOfElem came back to the document level, so a second one has nothing to leave.
  EXPECT_FALSE(x.OutOfElem());
  // Empty text is refused but still replaces the old document, so the ROOT found before is gone.
  EXPECT_FALSE(x.SetDoc(""));
  EXPECT_FALSE(x.FindElem());
}

class XmlTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xml_text_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream((dir_ / name).string(), std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

std::string Utf16LE(const std::string& utf8) {
  std::string out;
  // The input must be valid UTF-8. The low byte goes first and no mark is added: U+4E2D becomes 2D
  // 4E.
  std::u16string units = *platform::Utf8ToUtf16(utf8);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST_F(XmlTextTest, EncodingsGiveTheSameText) {
  const std::string text = "<A>中文 text</A>";
  EXPECT_EQ(LoadXmlText(Write("u16.xml", "\xff\xfe" + Utf16LE(text))), text);
  EXPECT_EQ(LoadXmlText(Write("gbk.xml", *platform::FromUtf8(text, "CP936"))), text);
  EXPECT_EQ(LoadXmlText(Write("utf8.xml", text)), text);
  EXPECT_EQ(LoadXmlText(Write("bom8.xml", "\xef\xbb\xbf" + text)), text);
  EXPECT_EQ(LoadXmlText((dir_ / "missing.xml").string()), "");
}

TEST_F(XmlTextTest, FilesCutShortByAZeroAreRefused) {
  // UTF-16 without its mark: the first zero byte ends the text after one character.
  std::string long_u16 = Utf16LE("<ROOT>some text that is long enough</ROOT>");
  // One character is read, and 44 bytes is the smallest size that refuses it: 44 / 2 - 20 = 2.
  // With 42 bytes the limit would be 1 and the text would pass.
  ASSERT_GE(long_u16.size(), 44u);
  EXPECT_EQ(LoadXmlText(Write("nomark.xml", long_u16)), "");
  // 20 characters of slack: 40 zero bytes after 1 character of text still pass, 46 don't.
  EXPECT_EQ(LoadXmlText(Write("slack.xml", "a" + std::string(40, '\0'))), "a");
  // 47 bytes give 23 - 20 = 3 units as the least length, more than the 1 read; the 41 bytes above
  // gave 20 - 20 = 0.
  EXPECT_EQ(LoadXmlText(Write("cut.xml", "a" + std::string(46, '\0'))), "");
}

}  // namespace
}  // namespace brelvo
