#include <gtest/gtest.h>

#include "updater/core/settings.h"

namespace brelvo {
namespace {

TEST(SettingsOptions, StoreValuesAsTyped) {
  CSettings& s = CSettings::GetInstance();
  s.ParseCommandLine(
      "-appname X -updatefile updates\\info.xml -timeout 0 -mode silent -language Deutsch "
      "-appversion 1.2.3 -applocation \"D:\\My App\\app.exe\" -approot D:\\My -ftpusername f "
      "-ftppassword fp -httpusername h -httppassword hp -selfupdatelocation ftp://127.0.0.1/s.xml "
      "-updateselector sel.xml -checkconnection TRUE");
  EXPECT_EQ(s.GetAppName(), "X");
  EXPECT_EQ(s.GetUpdateUrl(), "updates\\info.xml");  // not made a full path
  EXPECT_EQ(s.GetServerTimeout(), 0);
  EXPECT_EQ(s.GetRunMode(), "silent");
  EXPECT_EQ(s.GetLanguage(), "Deutsch");  // not lower-cased
  EXPECT_EQ(s.GetAppVersion(), "1.2.3");
  EXPECT_EQ(s.GetAppLocation(), "D:\\My App\\app.exe");
  EXPECT_EQ(s.GetAppRoot(), "D:\\My");
  EXPECT_EQ(s.GetFtpUserName(), "f");
  EXPECT_EQ(s.GetFtpPassword(), "fp");
  EXPECT_EQ(s.GetHttpUserName(), "h");
  EXPECT_EQ(s.GetHttpPassword(), "hp");
  EXPECT_EQ(s.GetSelfUpdateLocation(), "ftp://127.0.0.1/s.xml");
  EXPECT_EQ(s.GetUpdateSelector(), "sel.xml");
  EXPECT_TRUE(s.GetCheckConnection());

  for (const char* accepted_but_off : {"-checkconnection yes", "-checkconnection 1"}) {
    s.ParseCommandLine(accepted_but_off);
    EXPECT_FALSE(s.GetCheckConnection()) << accepted_but_off;
  }
  s.ParseCommandLine("-timeout 5000 -service");
  EXPECT_EQ(s.GetServerTimeout(), 5000);
  EXPECT_EQ(s.GetAppName(), "X");  // nothing else changed
}

TEST(SettingsOptions, CredentialMarkersStayInTheUpdateLocation) {
  CSettings& s = CSettings::GetInstance();
  s.ParseCommandLine(
      "-ftpusername bob -ftppassword pw -updatefile "
      "ftp://%ftpusername%:%ftppassword%@127.0.0.1/u.xml");
  EXPECT_EQ(s.GetUpdateUrl(), "ftp://%ftpusername%:%ftppassword%@127.0.0.1/u.xml");
}

TEST(SettingsOptions, ParseErrorsStoreNothing) {
  CSettings& s = CSettings::GetInstance();
  s.ParseCommandLine("-appname Before -timeout 7");
  EXPECT_THROW(s.ParseCommandLine("-appname After -timeout abc"), WrongTypeException);
  EXPECT_THROW(s.ParseCommandLine("-language a -language b"), DoubleParametersException);
  EXPECT_THROW(s.ParseCommandLine("-appname After -nosuch"), UnknownParameterException);
  EXPECT_THROW(s.ParseCommandLine("-appname After -updatefile"), ValueExpectedException);
  EXPECT_EQ(s.GetAppName(), "Before");
  EXPECT_EQ(s.GetServerTimeout(), 7);
}

TEST(SettingsOptions, SettingsFileOption) {
  EXPECT_EQ(CSettings::GetSettingsFileOption("-log -settingsfile D:\\s.ini"), "D:\\s.ini");
  EXPECT_EQ(CSettings::GetSettingsFileOption("-SETTINGSFILE \"D:\\my s.ini\""), "D:\\my s.ini");
  EXPECT_EQ(CSettings::GetSettingsFileOption("-checkforupdates"), "");
  EXPECT_EQ(CSettings::GetSettingsFileOption(""), "");
  EXPECT_THROW(CSettings::GetSettingsFileOption("-log -log"), DoubleParametersException);
}

TEST(SettingsOptions, PasswordsMaskedForTheLog) {
  EXPECT_EQ(CSettings::MaskCommandLinePasswords(
                "-appname Shop -FTPPASSWORD s3cret -HttpPasswordtopsecret -ftpusername bob"),
            "-appname Shop -FTPPASSWORD *** -HttpPassword*** -ftpusername bob");
  EXPECT_EQ(CSettings::MaskCommandLinePasswords("-x -httppassword \"a b\""),
            "-x -httppassword ***");
}

}  // namespace
}  // namespace brelvo
