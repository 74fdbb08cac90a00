#include "pkg/utils/updater_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/encoding.h"

namespace pos::utils {
namespace {

namespace fs = std::filesystem;

UpdaterConfig Sample() {
  UpdaterConfig c;
  c.Language = "Chinese_Simplified";
  c.RunMode = "full";
  c.SelfUpdate = "http://files.example.test/soft_update/updater_self_update_config.xml";
  c.URL = "http://files.example.test/pos/update.xml";
  c.ServerTimeout = 10000;
  c.Name = "Corvanepos端";
  c.Version = "2.4.19.7";
  c.Location = "D:\\Apps\\pos\\pos.exe";
  c.CheckConnection = false;
  c.ProxyType = "autodetect";
  return c;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads the file text back the way the updater's settings reader must: sections, key=value and
// the three kinds of enclosure.
std::map<std::string, std::string> ParseBack(const std::string& text) {
  std::map<std::string, std::string> out;
  std::string section;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    std::string v = line.substr(eq + 1);
    if (v.size() >= 6 && v.starts_with("\"\"\"") && v.ends_with("\"\"\"")) {
      v = v.substr(3, v.size() - 6);
    } else if (v.size() >= 2 &&
               ((v.front() == '`' && v.back() == '`') || (v.front() == '"' && v.back() == '"'))) {
      v = v.substr(1, v.size() - 2);
    }
    out[section + "." + line.substr(0, eq)] = v;
  }
  return out;
}

class UpdaterConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("updcfg-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(UpdaterConfigTest, FileBytesAreExactGbk) {
  ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), Sample()));
  const std::string want_utf8 =
      "[UPDATER]\r\n"
      "language=Chinese_Simplified\r\n"
      "runmode=full\r\n"
      "selfupdate=http://files.example.test/soft_update/updater_self_update_config.xml\r\n"
      "\r\n"
      "[UPDATEINFO]\r\n"
      "url=http://files.example.test/pos/update.xml\r\n"
      "servertimeout=10000\r\n"
      "\r\n"
      "[APPLICATION]\r\n"
      "name=Corvanepos\xb6\xcb\r\n"  // 端 in GBK
      "version=2.4.19.7\r\n"
      "location=D:\\Apps\\pos\\pos.exe\r\n"
      "\r\n"
      "[CONNECTION]\r\n"
      "checkconnection=false\r\n"
      "\r\n"
      "[PROXY]\r\n"
      "type=autodetect\r\n"
      "\r\n";
  EXPECT_EQ(Read(dir_ / "update/updater.ini"), want_utf8);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "update"), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(dir_ / "update/updater.ini").permissions() & fs::perms::all,
            fs::perms(0600));
}

TEST(EncloseIniValue, Rules) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"http://h/x.xml?a=1;b=2", "`http://h/x.xml?a=1;b=2`"},
      {"a#b", "`a#b`"},
      {"line\nbreak", "\"\"\"line\nbreak\"\"\""},
      {"back`quote;x", "\"\"\"back`quote;x\"\"\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"in side", "in side"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncloseIniValue(c.in), c.want) << c.in;
}

TEST_F(UpdaterConfigTest, ValuesReadBackUnchanged) {
  UpdaterConfig c = Sample();
  c.URL = "http://files.example.test/u.xml?x=1;y=#2";
  c.Version = " 1.0 ";
  c.SelfUpdate = "";
  ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), c));
  auto utf8 = platform::ToUtf8(Read(dir_ / "update/updater.ini"), "GBK");
  ASSERT_TRUE(utf8);
  EXPECT_NE(utf8->find("\r\nselfupdate=\r\n"), std::string::npos);  // empty value: key and "="
  auto back = ParseBack(*utf8);
  EXPECT_EQ(back["UPDATEINFO.url"], c.URL);
  EXPECT_EQ(back["APPLICATION.version"], c.Version);
  EXPECT_EQ(back["APPLICATION.name"], c.Name);
  EXPECT_EQ(back["APPLICATION.location"], c.Location);
  EXPECT_EQ(back["UPDATER.selfupdate"], "");
  EXPECT_EQ(back.size(), 10u);
}

TEST_F(UpdaterConfigTest, TextOutsideGbkFailsAndLeavesOldFile) {
  ASSERT_TRUE(WriteUpdaterConfig(dir_.string(), Sample()));
  const std::string before = Read(dir_ / "update/updater.ini");
  UpdaterConfig c = Sample();
  c.Location = "D:\\Apps\\\xF0\x9F\x98\x80\\pos.exe";  // an emoji has no GBK form
  auto st = WriteUpdaterConfig(dir_.string(), c);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("failed to convert to gb2312: ")) << st.error().Text();
  EXPECT_EQ(Read(dir_ / "update/updater.ini"), before);
}

TEST_F(UpdaterConfigTest, UpdateFolderThatIsAFileFails) {
  std::ofstream(dir_ / "update") << "x";
  auto st = WriteUpdaterConfig(dir_.string(), Sample());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("failed to create update dir: ")) << st.error().Text();
}

}  // namespace
}  // namespace pos::utils
