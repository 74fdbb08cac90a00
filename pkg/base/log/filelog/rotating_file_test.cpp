#include "pkg/base/log/filelog/rotating_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace pos::log::filelog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("rotate-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of 10 bytes at most whose clock moves by one second on each reading.
  RotatingFile::Options Small() {
    RotatingFile::Options o;
    o.path = (dir_ / "logs" / "out.log").string();
    o.max_bytes = 10;
    o.max_backups = 2;
    o.max_age = hours(24);
    o.now = [this] { return now_ += seconds(1); };
    return o;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(dir_ / "logs")) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  system_clock::time_point now_ = system_clock::now();
};

TEST_F(RotatingFileTest, RotatesIntoStampedBackupsAndKeepsTheCount) {
  RotatingFile f(Small());
  for (const char* chunk : {"aaaaaa", "bbbbbb", "cccccc", "dddddd"}) {
    ASSERT_TRUE(f.Write(chunk).has_value());
  }
  auto names = Names();
  ASSERT_EQ(names.size(), 3u);  // the live file and the two newest backups
  EXPECT_EQ(names.back(), "out.log");
  std::regex backup(R"(out-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)");
  EXPECT_TRUE(std::regex_match(names[0], backup)) << names[0];
  EXPECT_TRUE(std::regex_match(names[1], backup)) << names[1];
  EXPECT_EQ(Read(dir_ / "logs" / "out.log"), "dddddd");
  EXPECT_EQ(Read(dir_ / "logs" / names[0]), "bbbbbb");
  EXPECT_EQ(Read(dir_ / "logs" / names[1]), "cccccc");

  auto oversize = f.Write("0123456789x");
  ASSERT_FALSE(oversize.has_value());
  EXPECT_EQ(oversize.error().Text(), "write length 11 exceeds maximum file size 10");
}

TEST_F(RotatingFileTest, AppendsToAnExistingFileAndDeletesOldBackups) {
  fs::create_directories(dir_ / "logs");
  std::ofstream(dir_ / "logs" / "out.log") << "old";
  auto o = Small();
  o.max_backups = 10;
  RotatingFile probe(o);
  std::string ancient = fs::path(probe.BackupName(now_ - hours(48))).filename().string();
  std::ofstream(dir_ / "logs" / ancient) << "ancient";
  std::ofstream(dir_ / "logs" / "unrelated.txt") << "keep";

  RotatingFile f(o);
  ASSERT_TRUE(f.Write("-new").has_value());
  EXPECT_EQ(Read(dir_ / "logs" / "out.log"), "old-new");
  ASSERT_TRUE(f.Write("-rotates").has_value());
  auto names = Names();
  EXPECT_THAT(names, ::testing::Not(::testing::Contains(ancient)));
  EXPECT_THAT(names, ::testing::Contains("unrelated.txt"));
  EXPECT_EQ(names.size(), 3u);
}

TEST_F(RotatingFileTest, CompressesBackups) {
  auto o = Small();
  o.compress = true;
  RotatingFile f(o);
  ASSERT_TRUE(f.Write("first").has_value());
  ASSERT_TRUE(f.Write("second!").has_value());
  auto names = Names();
  ASSERT_EQ(names.size(), 2u);
  ASSERT_TRUE(names[0].ends_with(".log.gz")) << names[0];
  gzFile gz = gzopen((dir_ / "logs" / names[0]).c_str(), "rb");
  char buf[64];
  int n = gzread(gz, buf, sizeof buf);
  gzclose(gz);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "first");
}

// The log holds member data: the file and its backups are the owner's alone.
TEST_F(RotatingFileTest, FilesAreOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    fs::remove_all(dir_);
    mode_t old = ::umask(mask);
    auto o = Small();
    o.compress = true;
    {
      RotatingFile f(o);
      ASSERT_TRUE(f.Write("first").has_value());
      ASSERT_TRUE(f.Write("second!").has_value());
    }
    ::umask(old);
    ASSERT_EQ(Names().size(), 2u);
    for (const auto& name : Names()) {
      struct stat st {};
      ASSERT_EQ(::stat((dir_ / "logs" / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name << " umask " << mask;
    }
  }
}

TEST(FileSyncer, DefaultsOfTheFileSection) {
  EXPECT_EQ(FileConfig{}.WithDefaults().maxSize, 100);
  FileConfig c;
  c.dir = "logs";
  auto f = newFileSyncer(c);
  EXPECT_EQ(f->BackupName(system_clock::now()).rfind("logs/out-", 0), 0u);
}

}  // namespace
}  // namespace pos::log::filelog
