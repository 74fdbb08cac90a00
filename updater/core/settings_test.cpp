/*
 * Tests the colour and rectangle parsers on plain texts, then writes proxy settings and
 * credentials through the one CSettings object and reads the file back with ProfileFile. Going
 * round the getters shows what is really stored, above all that the password is not there in clear
 * text.
 */
#include "updater/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "updater/core/profile_file.h"
#include "updater/core/protected_password.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

TEST(CSettingsParse, Colors) {
  struct Case {
    const char* text;
    ColorRef want;
  };
  // Each number keeps only its low byte: 300 is 0x12C, so red becomes 0x2C. A missing part counts
  // 255, a part without digits 0, the order of the parts is free, and a lower-case letter is not
  // recognised.
  for (const Case& c :
       {Case{"R175,G175,B255", 0xFFAFAF}, Case{"R10", 0xFFFF0A}, Case{"R300,G0,B0", 0x00002C},
        Case{"", 0xFFFFFF}, Case{"r10,g0,b0", 0xFFFFFF}, Case{"B0,R0,G0", 0x000000},
        Case{"R255,G0,B255", 0xFF00FF}, Case{"Rx,G1,B2", 0x020100}}) {
    EXPECT_EQ(CSettings::MakeColor(CSettings::ParseColor(c.text)), c.want) << c.text;
  }
  // ParseColor itself does not limit the numbers; only MakeColor cuts them to a byte.
  const RgbColor rgb = CSettings::ParseColor("R300,G-1");
  EXPECT_EQ(rgb.red, 300);
  EXPECT_EQ(rgb.green, -1);
  EXPECT_EQ(rgb.blue, 255);
}

TEST(CSettingsParse, Rectangles) {
  EXPECT_EQ(CSettings::ParseRect("5,6"), (SettingsRect{5, 6, 0, 0}));
  EXPECT_EQ(CSettings::ParseRect("1,2,3,4,5"), (SettingsRect{1, 2, 3, 4}));
  EXPECT_EQ(CSettings::ParseRect(""), (SettingsRect{0, 0, 0, 0}));
  // Leading space is skipped, and "x" counts 0 without shifting the numbers behind it.
  EXPECT_EQ(CSettings::ParseRect(" -7,x,9"), (SettingsRect{-7, 0, 9, 0}));
}

class CSettingsWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brelvo_settings_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ini_ = (dir_ / "updater.ini").string();
    // The file starts with a lower-case "type" key, so writing must replace a value that is
    // already there.
    std::ofstream(ini_, std::ios::binary) << "[PROXY]\r\ntype=autodetect\r\n\r\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string ini_;
};

TEST_F(CSettingsWrite, ProxySettingsIntoTheNamedFile) {
  CSettings& s = CSettings::GetInstance();
  s.SetProxyType("manual");
  s.SetProxyHttp("127.0.0.1:3128");
  s.SetProxyFtp("");
  s.SetProxyAutoConfigUrl("http://127.0.0.1/proxy.pac;x");
  ASSERT_TRUE(s.WriteProxySettings(ini_));
  const ProfileFile ini = ProfileFile::Load(ini_);
  EXPECT_EQ(ini.Get("PROXY", "TYPE"), "manual");
  EXPECT_EQ(ini.Get("PROXY", "HTTP"), "127.0.0.1:3128");
  // An empty setting is written as a present, empty key.
  EXPECT_EQ(ini.Get("PROXY", "FTP"), "");
  EXPECT_EQ(ini.Get("PROXY", "AUTOCONFIGURL"), "http://127.0.0.1/proxy.pac;x");
}

TEST_F(CSettingsWrite, ProxyPasswordIsStoredProtectedAndReadsBack) {
  CSettings& s = CSettings::GetInstance();
  s.SetProxyUserName("desk");
  s.SetProxyPassword("typed p@ss;word");
  ASSERT_TRUE(s.WriteProxyCredentials(ini_));
  const std::string stored = ProfileFile::Load(ini_).Get("PROXY", "password").value_or("");
  EXPECT_TRUE(stored.starts_with(kProtectedPasswordPrefix)) << stored;
  EXPECT_EQ(stored.find("typed"), std::string::npos);
  // The ";" in the password survives the way through the file.
  EXPECT_EQ(ReadPasswordValue(stored), "typed p@ss;word");
  EXPECT_EQ(ProfileFile::Load(ini_).Get("PROXY", "username"), "desk");
  EXPECT_EQ(ReadPasswordValue("clear text"), "clear text");
  // A value with the prefix but damaged contents gives an empty password, not the stored text.
  EXPECT_EQ(ReadPasswordValue(std::string(kProtectedPasswordPrefix) + "AAAA"), "");
}

}  // namespace
}  // namespace brelvo
