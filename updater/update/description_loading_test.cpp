// Loading description files: the enciphered form and the text encodings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "updater/update/enciphered_form.h"
#include "updater/update/update_info.h"
#include "updater/update/update_test_support.h"

namespace brelvo {
namespace {

using testing::FileBytes;
using testing::TestData;
using testing::WriteFileBytes;

// The description text as the update server writes it enciphered: UTF-16 code units as groups of
// four hex digits, enciphered.
std::string Encipher(const std::string& hex) { return testing::EncipherHexText(hex); }

std::string HexOf(const std::string& text) {
  std::string hex;
  const std::u16string units = platform::Utf8ToUtf16(text).value();
  // The plus sign promotes the char16_t to an integer, so that it is formatted as a number: A
  // becomes 0041. A character outside the basic plane is two units and so eight digits, as 𝄞 gives
  // D834DD1E.
  for (char16_t unit : units) hex += fmt::format("{:04X}", +unit);
  return hex;
}

// Everything a parse put into the store and the event lists, as text.
std::string DescribeStore() {
  const CUpdateInfo& i = CUpdateInfo::GetInstance();
  std::string out = fmt::format(
      "v={} lic={} html={}/{} close={} sep={} rb={} err={} self={} resume={} force={} ask={}\n",
      i.GetVersion(), i.GetLicense(), i.GetHtmlMessageUrl(), i.GetHtmlMessageTime(),
      i.GetCloseApplication(), i.GetCheckSeparately(), i.GetEnableRollback(), i.GetShowErrors(),
      i.GetSelfUpdate(), i.GetResumeDownloads(), i.GetForceUpdate(), i.GetShortcutsAskUser());
  // The lists are written in index order, so a missing, doubled or moved entry makes two
  // descriptions differ.
  for (const std::string& e : i.GetRollbackExcludes()) out += "ex " + e + "\n";
  for (int n = 0; n < i.GetConstantCount(); ++n) {
    out += "const " + i.GetConstant(n).name + "=" + i.GetConstant(n).value + "\n";
  }
  for (int n = 0; n < i.GetFileCount(); ++n) {
    const CFileData& f = i.GetFile(n);
    out += fmt::format("file {} {} {} {} {} {} {}\n", f.GetName(), f.GetLocation(), f.GetVersion(),
                       f.GetDate(), f.GetHash(), f.GetCheckType(), f.GetSection());
    for (int a = 0; a < f.GetActionCount(); ++a) out += "  " + f.GetAction(a).GetType() + "\n";
  }
  for (int n = 0; n < i.GetIniCount(); ++n) {
    const CIniData& d = i.GetIniItem(n);
    out += "ini " + d.GetLocation() + d.GetGroup() + d.GetKey() + d.GetValue() + "\n";
  }
  for (int n = 0; n < i.GetRegistryCount(); ++n) {
    const CRegistryData& d = i.GetRegistryItem(n);
    out += "reg " + d.GetType() + d.GetKey() + d.GetValue() + "\n";
  }
  for (int n = 0; n < i.GetSectionCount(); ++n) {
    const CSectionData& d = i.GetSection(n);
    out += fmt::format("sec {} {} {} {} {}\n", d.GetName(), d.GetParent(), d.GetTitle(),
                       d.GetCheck(), d.GetEnabled());
  }
  for (int n = 0; n < i.GetShortcutCount(); ++n) {
    const CShortcutData& d = i.GetShortcut(n);
    out += fmt::format("lnk {} {} {} {}\n", d.GetTargetFile(), d.GetLinkFile(), d.GetShowMode(),
                       d.GetIconIndex());
  }
  for (int n = 0; n < i.GetFeatureCount(); ++n) out += "feat " + i.GetFeature(n).text + "\n";
  // Event actions live in a singleton apart from CUpdateInfo, so ParseBytes has to clear both.
  for (int e = 0; e < kEventCount; ++e) {
    const CEventData& list = CUpdateEvents::GetInstance().GetEvent(e);
    for (int a = 0; a < list.GetActionCount(); ++a) {
      out += fmt::format("event {} {}\n", e, list.GetAction(a).GetType());
    }
  }
  return out;
}

// Gives the tests one way to compare file forms: each form is parsed into emptied stores and
// compared as text.
class LoadingTest : public testing::UpdateTest {
 protected:
  // The store after parsing the bytes as a description file.
  std::string ParseBytes(const std::string& bytes, bool want_ok = true) {
    // The singletons outlive a parse. Values left from the one before could make two descriptions
    // match although the second parse loaded nothing.
    CUpdateInfo::GetInstance().Reset();
    CUpdateEvents::GetInstance().DeleteEvents();
    const std::string path = (dir_ / "updatefile.xml").string();
    WriteFileBytes(path, bytes);
    // This is no ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. After a mismatch the description is still returned.
    EXPECT_EQ(CUpdateInfo::GetInstance().ParseUpdateFile(path), want_ok);
    return DescribeStore();
  }
};

TEST_F(LoadingTest, EncipheredFormParsesIntoTheSameStoreAsThePlainForm) {
  // The plain form's own result is the expectation, so this proves that both forms agree, not that
  // the values are right.
  for (const char* name : {"general_values.xml", "files_actions.xml", "ini_registry.xml",
                           "sections_shortcuts.xml", "events.xml", "features_popup.xml"}) {
    SCOPED_TRACE(name);
    const std::string plain = FileBytes(TestData("descriptions") / name);
    const std::string want = ParseBytes(plain);
    EXPECT_EQ(ParseBytes(Encipher(HexOf(plain))), want);
  }
  // Characters beyond ASCII, a surrogate pair among them, and lower-case hex digits.
  const std::string text =
      "<UPDATEINFO><GENERAL><VERSION>1</VERSION><LICENSE>许可 𝄞</LICENSE>"
      "</GENERAL></UPDATEINFO>";
  std::string hex = HexOf(text);
  // HexOf writes capitals, so the lower-case digits have to be made here: 00AF becomes 00af.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ParseBytes(Encipher(hex));
  EXPECT_EQ(CUpdateInfo::GetInstance().GetLicense(), "许可 𝄞");
}

TEST_F(LoadingTest, CiphertextsThatCannotBeReadFailTheParse) {
  const std::string valid =
      HexOf("<UPDATEINFO><GENERAL><VERSION>1</VERSION></GENERAL></UPDATEINFO>");
  // The cases fail at different checks. 17 bytes leave a remainder of 1 after whole 16-byte
  // blocks, and G is no hex digit. The valid text consists of whole groups of four, so one more
  // digit leaves a remainder of 1 and three more leave 3.
  const std::pair<const char*, std::string> cases[] = {
      {"no ciphertext", "enc"},
      {"17 bytes", "enc" + std::string(17, 'x')},
      {"a bad hex group", Encipher("00G1" + valid)},
      {"five digits", Encipher(valid + "0")},
      {"a group of three", Encipher(valid + "003")},
      {"plain XML after enc", "enc" + FileBytes(TestData("descriptions/general_defaults.xml"))},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // The log is opened for each case, since the check below expects exactly one error line per
    // case.
    ASSERT_TRUE(CLog::GetInstance().Open(log_path_.string(), false));
    ParseBytes(bytes, false);
    // Whatever the cause, the log shows the same message; a deciphering failure has none of its
    // own here.
    EXPECT_EQ(LogLinesStartingWith("UPDATEFILE PARSE ERROR: "),
              std::vector<std::string>{"UPDATEFILE PARSE ERROR: updateinfo node not found"});
    // Two of the cases hold the whole valid text with a few digits too many at its end, yet none
    // of it may reach the store.
    EXPECT_EQ(CUpdateInfo::GetInstance().GetVersion(), "");
  }
  ParseBytes(Encipher(valid));
  EXPECT_EQ(CUpdateInfo::GetInstance().GetVersion(), "1") << "the same text, whole, parses";
}

TEST_F(LoadingTest, Utf16AndAnsiFilesGiveTheSameStore) {
  // The declaration names no encoding, so the reader has to tell it from the bytes alone.
  const std::string utf8 =
      "<?xml version=\"1.0\"?>\r\n<UPDATEINFO><GENERAL><VERSION>1</VERSION>"
      "<LICENSE>终端 licence</LICENSE></GENERAL></UPDATEINFO>\r\n";
  const std::string want = ParseBytes(utf8);
  // Checks the reference itself; otherwise the comparisons below could pass on equally damaged
  // texts.
  EXPECT_NE(want.find("终端 licence"), std::string::npos);
  // FF FE is the byte order mark of little-endian UTF-16.
  EXPECT_EQ(ParseBytes("\xff\xfe" + platform::FromUtf8(utf8, "UTF-16LE").value()), want);
  // These bytes carry no mark and are not valid UTF-8: 终 is D6 D5, and D5 can't continue a UTF-8
  // sequence.
  EXPECT_EQ(ParseBytes(platform::FromUtf8(utf8, "CP936").value()), want);
  // The UTF-8 mark must be skipped and leave no trace in the store.
  EXPECT_EQ(ParseBytes("\xef\xbb\xbf" + utf8), want);
  // The same UTF-16 bytes without their mark must fail; each ASCII character is then followed by a
  // zero byte, as 3C 00 for the opening bracket.
  ParseBytes(platform::FromUtf8(utf8, "UTF-16LE").value(), false);
}

}  // namespace
}  // namespace brelvo
