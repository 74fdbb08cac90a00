// The station writes update/updater.ini and the updater reads it: every value must come back as
// it was written, enclosures and GBK included.
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/utils/updater_config.h"
#include "updater/core/profile_file.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdaterIni, UpdaterReadsBackWhatTheStationWrites) {
  const fs::path dir = fs::temp_directory_path() / "updater-ini-roundtrip";
  fs::remove_all(dir);
  const char* urls[] = {
      "http://files.example.test/pos/update.xml",
      "http://files.example.test/u.xml?a=1;b=2",
      "http://files.example.test/u.xml#frag",
      "with `backquote`",
      "two\nlines",
      "  padded  ",
      "",
      "中文 路径;x",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    pos::utils::UpdaterConfig c;
    c.Language = "Chinese_Simplified";
    c.RunMode = "hidden";
    c.SelfUpdate = "http://files.example.test/soft_update/updater_self_update_config.xml";
    c.URL = url;
    c.ServerTimeout = 10000;
    c.Name = "Corvanepos端";
    c.Version = "2.4.19.7";
    c.Location = "\\opt\\corvane\\pos\\pos";
    c.ProxyType = "autodetect";
    ASSERT_TRUE(pos::utils::WriteUpdaterConfig(dir.string(), c));
    auto ini = brelvo::ProfileFile::Load((dir / "update/updater.ini").string());
    ASSERT_TRUE(ini.Exists());
    EXPECT_EQ(ini.Get("UPDATEINFO", "url"), std::string(url));
    EXPECT_EQ(ini.Get("UPDATEINFO", "servertimeout"), "10000");
    EXPECT_EQ(ini.Get("APPLICATION", "name"), "Corvanepos端");
    EXPECT_EQ(ini.Get("APPLICATION", "location"), c.Location);
    EXPECT_EQ(ini.Get("UPDATER", "runmode"), "hidden");
    EXPECT_EQ(ini.Get("UPDATER", "selfupdate"), c.SelfUpdate);
    EXPECT_EQ(ini.Get("CONNECTION", "checkconnection"), "false");
    EXPECT_EQ(ini.Get("PROXY", "type"), "autodetect");
    EXPECT_EQ(pos::utils::EncloseIniValue(url), brelvo::EncloseProfileValue(url));
  }
  fs::remove_all(dir);
}

}  // namespace
