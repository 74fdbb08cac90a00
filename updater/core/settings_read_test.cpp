/*
 * Tests that write an updater.ini into a folder of their own, load it with ReadSettingsFile and
 * compare what the getters return. CSettings is one object for the whole process, so values of an
 * earlier read are still in it when a test starts; each test therefore reads its own file before
 * it checks anything. Between them the tests cover defaults, empty values, letter case, path
 * conversion, "%appname%" and the file's character encoding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "updater/core/protected_password.h"
#include "updater/core/settings.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

class ReadSettingsFileTest : public ::testing::Test {
 protected:
  // The test's name is part of the folder name, so two tests never share a folder. Removing it
  // first clears what an aborted run left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brelvo_read_settings_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Moves the user's configuration folder, as the XDG convention names it, into the test folder,
    // so code that follows the variable leaves the real one alone.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    path_ = (dir_ / "updater.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps CR LF and the non-UTF-8 bytes exactly as given. Each call replaces the whole
  // file, and the temporary stream closes at the end of the statement, so the bytes are on file
  // before the next read.
  void Write(const std::string& bytes) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  fs::path dir_;
  std::string path_;
};

// updater.ini exactly as the station writes it: GBK, lower-case keys, five sections, a section
// per block ending in an empty line, CR LF; "端" is B6 CB in GBK, and the url holds ";" so it is
// enclosed in backquotes.
TEST_F(ReadSettingsFileTest, TheStationsFileWithDefaultsForEverythingElse) {
  Write(
      "[UPDATER]\r\nlanguage=Chinese_Simplified\r\nrunmode=hidden\r\n"
      "selfupdate=http://127.0.0.1:8080/soft_update/updater_self_update_config.xml\r\n\r\n"
      "[UPDATEINFO]\r\nurl=`http://127.0.0.1:8080/u/updatefile.xml;v=2`\r\n"
      "servertimeout=10000\r\n\r\n"
      "[APPLICATION]\r\nname=Corvanepos\xB6\xCB\r\nversion=2.4.19.7\r\n"
      "location=\\opt\\corvane\\pos.exe\r\n\r\n"
      "[CONNECTION]\r\ncheckconnection=false\r\n\r\n"
      "[PROXY]\r\ntype=autodetect\r\n\r\n");
  CSettings& s = CSettings::GetInstance();
  s.ReadSettingsFile(path_);
  EXPECT_EQ(s.GetSettingsFile(), path_);
  // Language values are folded to lower case; the file says "Chinese_Simplified".
  EXPECT_EQ(s.GetLanguage(), "chinese_simplified");
  EXPECT_EQ(s.GetRunMode(), "hidden");
  EXPECT_EQ(s.GetSelfUpdateLocation(),
            "http://127.0.0.1:8080/soft_update/updater_self_update_config.xml");
  // The enclosing backquotes are gone, and the ";" did not cut the value short as a comment would.
  EXPECT_EQ(s.GetUpdateUrl(), "http://127.0.0.1:8080/u/updatefile.xml;v=2");
  EXPECT_EQ(s.GetServerTimeout(), 10000);
  // The two GBK bytes B6 CB come back as the UTF-8 text of the same character.
  EXPECT_EQ(s.GetAppName(), "Corvanepos端");
  EXPECT_EQ(s.GetAppVersion(), "2.4.19.7");
  EXPECT_EQ(s.GetAppLocation(), "/opt/corvane/pos.exe");
  // The file has no root key, so the root is the folder part of the location:
  // "/opt/corvane/pos.exe" gives "/opt/corvane".
  EXPECT_EQ(s.GetAppRoot(), "/opt/corvane");
  EXPECT_FALSE(s.GetCheckConnection());
  EXPECT_EQ(s.GetProxyType(), "autodetect");
  // Keys the station does not write.
  EXPECT_EQ(s.GetLogoSmall(), "");
  EXPECT_EQ(s.GetLogoLarge(), "");
  EXPECT_EQ(s.GetIcon(), "");
  EXPECT_FALSE(s.GetCustomNotify());
  // Red is in the lowest byte: 0xFFAFAF is red 175, green 175, blue 255, and 0xFF0000 below is
  // pure blue.
  EXPECT_EQ(s.GetLinkColorLink(), 0xFFAFAFu);
  EXPECT_EQ(s.GetLinkColorHover(), 0xFF0000u);
  EXPECT_EQ(s.GetUpdateSelector(), "");
  EXPECT_EQ(s.GetFtpUserName(), "");
  EXPECT_EQ(s.GetFtpPassword(), "");
  EXPECT_EQ(s.GetHttpUserName(), "");
  EXPECT_EQ(s.GetHttpPassword(), "");
  EXPECT_EQ(s.GetProxyUserName(), "");
  EXPECT_EQ(s.GetProxyPassword(), "");
  EXPECT_EQ(s.GetProxyHttp(), "");
  EXPECT_EQ(s.GetProxyFtp(), "");
  EXPECT_EQ(s.GetProxyAutoConfigUrl(), "");
  EXPECT_EQ(s.GetSkin(), "");
  EXPECT_EQ(s.GetTitleColor(), 0xFFFFFFu);
  EXPECT_EQ(s.GetTitleRect(), SettingsRect{});
  EXPECT_EQ(s.GetDescriptionRect(), SettingsRect{});
  EXPECT_EQ(s.GetCloseRect(), SettingsRect{});
  EXPECT_EQ(s.GetTitleFontFace(), "Verdana");
  EXPECT_EQ(s.GetTitleFontSize(), 12);
  EXPECT_EQ(s.GetTitleFontStyle(), "");
  EXPECT_EQ(s.GetSpeedFadeIn(), 10);
  EXPECT_EQ(s.GetSpeedFadeOut(), 10);
  EXPECT_EQ(s.GetShowTime(), 30);
  EXPECT_EQ(s.GetTransparency(), 200);
  EXPECT_EQ(s.GetTransparentColor(), 0xFF00FFu);

  s.ParseCommandLine("-appname X -mode full");  // the command line wins over the file
  EXPECT_EQ(s.GetAppName(), "X");
  EXPECT_EQ(s.GetRunMode(), "full");
}

// With no file every key is absent and the built-in defaults show: run mode "full", timeout 5000,
// name "UnknownApp". The empty location leaves the root empty too.
TEST_F(ReadSettingsFileTest, MissingFileGivesDefaults) {
  CSettings& s = CSettings::GetInstance();
  s.ReadSettingsFile((dir_ / "missing.ini").string());
  EXPECT_EQ(s.GetRunMode(), "full");
  EXPECT_EQ(s.GetServerTimeout(), 5000);
  EXPECT_EQ(s.GetAppName(), "UnknownApp");
  EXPECT_EQ(s.GetAppVersion(), "0.0.0.0");
  EXPECT_EQ(s.GetLanguage(), "");
  EXPECT_EQ(s.GetAppLocation(), "");
  EXPECT_EQ(s.GetAppRoot(), "");
}

// A key that is present but empty is not the same as an absent one: it replaces the default. Here
// the run mode becomes "" instead of "full", the timeout 0 instead of 5000 and the name "" instead
// of "UnknownApp".
TEST_F(ReadSettingsFileTest, PresentEmptyValuesFlagsAndKinds) {
  // VERSION may name a file instead of holding a version, so the test needs a real file that
  // carries no version information.
  const std::string version_file = (dir_ / "plain.bin").string();
  std::ofstream(version_file) << "no version block";
  // value() throws when no protected text was produced, which ends the test here instead of
  // writing a useless password into the file.
  const std::string protected_pw = ProtectPassword("ftp p@ss").value();
  Write(
      "[Updater]\r\nRunMode=\r\nCustomNotify=TRUE\r\nLinkColorLink=R10\r\n"
      "LogoSmall=logos/small.bmp\r\n"
      "[UPDATEINFO]\r\nServerTimeout=\r\nURL=http://127.0.0.1/u%appname%.xml\r\n"
      "UPDATESELECTOR=ftp://127.0.0.1/sel.xml\r\nUPDATESELECTORSHA256=ABcd\r\n"
      "[APPLICATION]\r\nNAME=\r\nVERSION=" +
      version_file +
      "\r\n"
      "[CONNECTION]\r\nCHECKCONNECTION=True\r\nFTPPASSWORD=" +
      protected_pw +
      "\r\n"
      "HTTPPASSWORD=clear\r\n"
      "[PROXY]\r\nTYPE=MANUAL\r\nPASSWORD=clear proxy\r\n"
      "[NOTIFY]\r\nTITLERECT=5,6\r\nTITLEFONTFACE=\r\nSHOWTIME=abc\r\n");
  CSettings& s = CSettings::GetInstance();
  s.ReadSettingsFile(path_);
  EXPECT_EQ(s.GetRunMode(), "");
  EXPECT_EQ(s.GetServerTimeout(), 0);
  EXPECT_EQ(s.GetAppName(), "");
  EXPECT_TRUE(s.GetCustomNotify());
  // Only red is given: 10 is 0x0A in the lowest byte, and the missing green and blue count as 255,
  // which makes 0xFFFF0A.
  EXPECT_EQ(s.GetLinkColorLink(), 0xFFFF0Au);
  // A relative path is resolved against the current folder of the process, not against the folder
  // that holds updater.ini.
  EXPECT_EQ(s.GetLogoSmall(), (fs::current_path() / "logos" / "small.bmp").string());
  EXPECT_EQ(s.GetUpdateUrl(), "http://127.0.0.1/u.xml");  // the name is read after the URL
  EXPECT_EQ(s.GetUpdateSelector(), "ftp://127.0.0.1/sel.xml");
  EXPECT_EQ(s.GetUpdateSelectorDigest(), "abcd");
  EXPECT_EQ(s.GetAppVersion(), "0.0.0.0");  // an existing file without version information
  EXPECT_TRUE(s.GetCheckConnection());
  // The protected form is turned back into clear text, while the two passwords written without
  // protection are returned as they stand.
  EXPECT_EQ(s.GetFtpPassword(), "ftp p@ss");
  EXPECT_EQ(s.GetHttpPassword(), "clear");
  EXPECT_EQ(s.GetProxyType(), "manual");
  EXPECT_EQ(s.GetProxyPassword(), "clear proxy");
  // "5,6" gives only left and top; the two absent numbers become 0.
  EXPECT_EQ(s.GetTitleRect(), (SettingsRect{5, 6, 0, 0}));
  EXPECT_EQ(s.GetTitleFontFace(), "");
  // Text that is no number reads as 0 and does not fall back to the default of 30.
  EXPECT_EQ(s.GetShowTime(), 0);

  // CustomNotify is still true from the read above, so the first round also shows that a new read
  // overwrites it. "TRUE" and "True" counted as true earlier; these other words for yes do not.
  for (const char* no : {"yes", "1", "on"}) {
    Write(std::string("[UPDATER]\r\nCUSTOMNOTIFY=") + no + "\r\n");
    s.ReadSettingsFile(path_);
    EXPECT_FALSE(s.GetCustomNotify()) << no;
  }
}

TEST_F(ReadSettingsFileTest, LocationsAndExpansion) {
  Write(
      "[UPDATEINFO]\r\nURL=updates\\info.xml\r\nUPDATESELECTOR=www.127.0.0.1/sel.xml\r\n"
      "[APPLICATION]\r\nNAME=Shop\r\nLOCATION=/opt/%appname%/shop.exe\r\nVERSION=1.2.3\r\n");
  CSettings& s = CSettings::GetInstance();
  s.ReadSettingsFile(path_);
  EXPECT_EQ(s.GetUpdateUrl(), (fs::current_path() / "updates" / "info.xml").string());
  EXPECT_EQ(s.GetUpdateSelector(), "www.127.0.0.1/sel.xml");
  // "%appname%" takes the NAME of the same file, and the root is then cut from the expanded
  // location.
  EXPECT_EQ(s.GetAppLocation(), "/opt/Shop/shop.exe");
  EXPECT_EQ(s.GetAppRoot(), "/opt/Shop");
  // "1.2.3" names no existing file, so it is taken as the version itself.
  EXPECT_EQ(s.GetAppVersion(), "1.2.3");
}

// Every setting that names a file is read through the same path conversion: written with "\"
// as the other paths of updater.ini are, or with "/", relative or absolute, it names the same
// file.
TEST_F(ReadSettingsFileTest, EveryPathSettingTakesBackslashes) {
  fs::create_directories(dir_ / "art");
  std::ofstream(dir_ / "art/version.txt") << "no version block";
  CSettings& s = CSettings::GetInstance();
  // `folder` must end in a separator because file names are appended to it directly. The order of
  // the returned values must match `want` below.
  auto read = [&](const std::string& folder) {
    Write("[UPDATER]\r\nLOGOSMALL=" + folder + "small.bmp\r\nLOGOLARGE=" + folder +
          "large.bmp\r\nICON=" + folder + "icon.ico\r\nSELFUPDATE=" + folder +
          "self.xml\r\n[UPDATEINFO]\r\nURL=" + folder + "info.xml\r\nUPDATESELECTOR=" + folder +
          "select.xml\r\n[APPLICATION]\r\nLOCATION=" + folder + "shop\r\nROOT=" + folder +
          "\r\nVERSION=" + folder + "version.txt\r\n[NOTIFY]\r\nSKIN=" + folder + "skin.bmp\r\n");
    s.ReadSettingsFile(path_);
    return std::vector<std::string>{s.GetLogoSmall(),   s.GetLogoLarge(),
                                    s.GetIcon(),        s.GetSelfUpdateLocation(),
                                    s.GetUpdateUrl(),   s.GetUpdateSelector(),
                                    s.GetAppLocation(), s.GetAppRoot(),
                                    s.GetAppVersion(),  s.GetSkin()};
  };
  const std::string art = (dir_ / "art").string();
  // An explicit ROOT is kept with its trailing "/", unlike a root derived from the location. The
  // ninth entry is the version read from version.txt.
  const std::vector<std::string> want = {
      art + "/small.bmp", art + "/large.bmp",  art + "/icon.ico", art + "/self.xml",
      art + "/info.xml",  art + "/select.xml", art + "/shop",     art + "/",
      "0.0.0.0",          art + "/skin.bmp"};
  // Turns every separator, the leading one included: "/tmp/art/" would become "\tmp\art\".
  std::string backslashed = art + "\\";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(read(art + "/"), want);
  EXPECT_EQ(read(backslashed), want);
  const fs::path cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is put back below. EXPECT_EQ goes on
  // after a mismatch, so a failed comparison does not skip that step.
  fs::current_path(dir_);
  EXPECT_EQ(read("art\\"), want) << "relative to the current folder";
  fs::current_path(cwd);
}

TEST_F(ReadSettingsFileTest, Utf16FileByItsByteOrderMark) {
  // FF FE marks little-endian UTF-16. The converted text contains zero bytes, which is why it
  // travels as a std::string and not as a C string.
  Write("\xFF\xFE" +
        *platform::FromUtf8("[APPLICATION]\r\nNAME=Shop 端 😀\r\n[UPDATER]\r\nRUNMODE=silent\r\n",
                            "UTF-16LE"));
  CSettings& s = CSettings::GetInstance();
  s.ReadSettingsFile(path_);
  // The emoji lies beyond U+FFFF and takes two UTF-16 units, so this also checks that a surrogate
  // pair is joined.
  EXPECT_EQ(s.GetAppName(), "Shop 端 😀");
  EXPECT_EQ(s.GetRunMode(), "silent");
}

}  // namespace
}  // namespace brelvo
