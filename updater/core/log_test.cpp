#include "updater/core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/encoding.h"
#include "platform/file_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brelvo_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "Shop_Updater.log").string();
  }
  void TearDown() override {
    CLog::GetInstance().Close();
    fs::remove_all(dir_);
  }
  std::string Bytes() const { return platform::FileBytes(path_); }
  // The file's text after its byte-order mark, as UTF-8.
  std::string Text() const {
    std::string bytes = Bytes();
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    auto text = platform::ToUtf8(bytes.substr(2), "UTF-16LE");
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(LogTest, NeverOpenedDropsLinesAndCreatesNoFile) {
  CLog::GetInstance().WriteLine("dropped");
  CLog::GetInstance().WriteFormat("dropped {}", 1);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LogTest, OpenWritesOnlyTheByteOrderMark) {
  ASSERT_TRUE(CLog::GetInstance().Open(path_, false));
  EXPECT_EQ(Bytes(), "\xFF\xFE");
}

TEST_F(LogTest, HeaderUnstampedThenStampedLines) {
  CLog& log = CLog::GetInstance();
  ASSERT_TRUE(log.Open(path_, false));
  log.WriteLine("Header 端");
  log.SetTimeStamps(true);
  log.WriteFormat("CUpdateProcess::StartTask: {}", "TASK_CHECKVERSION");
  log.SetTimeStamps(false);
  log.WriteLine("closing");
  log.Close();
  log.WriteLine("after close");

  std::string bytes = Bytes();
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.substr(2, 4), std::string("H\0e\0", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
  const std::regex want(
      "Header 端\r\n"
      "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]{3} => CUpdateProcess::StartTask: "
      "TASK_CHECKVERSION\r\n"
      "closing\r\n");
  EXPECT_TRUE(std::regex_match(Text(), want)) << Text();
}

TEST_F(LogTest, SecondOpenReplacesTheFile) {
  ASSERT_TRUE(CLog::GetInstance().Open(path_, false));
  CLog::GetInstance().WriteLine("first run");
  ASSERT_TRUE(CLog::GetInstance().Open(path_, false));
  CLog::GetInstance().WriteLine("second run");
  EXPECT_EQ(Text(), "second run\r\n");
}

TEST_F(LogTest, OpenFailsOnAMissingFolder) {
  EXPECT_FALSE(CLog::GetInstance().Open((dir_ / "missing" / "x.log").string(), true));
  EXPECT_FALSE(CLog::GetInstance().IsOpen());
}

TEST_F(LogTest, ExceptionsAndMaskedAddresses) {
  ASSERT_TRUE(CLog::GetInstance().Open(path_, false));
  CLog::GetInstance().WriteException(std::runtime_error("file not found"));
  CLog::GetInstance().WriteException(std::runtime_error(std::string(300, 'x')));
  CLog::GetInstance().WriteLine("download ftp://user:pw@127.0.0.1/a.zip");
  EXPECT_EQ(Text(), "CException occured: file not found\r\nCException occured: " +
                        std::string(254, 'x') + "\r\ndownload ftp://***@127.0.0.1/a.zip\r\n");
}

TEST_F(LogTest, MalformedTextIsWrittenWithReplacementCharacters) {
  ASSERT_TRUE(CLog::GetInstance().Open(path_, false));
  CLog::GetInstance().WriteLine("a\xff\xe2\x82 端");
  EXPECT_EQ(Text(), "a\uFFFD\uFFFD\uFFFD 端\r\n");
}

TEST(FormatTimeStamp, ZeroPadded) {
  EXPECT_EQ(FormatTimeStamp(9, 5, 3, 7), "09:05:03:007");
  EXPECT_EQ(FormatTimeStamp(23, 59, 59, 999), "23:59:59:999");
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveWithinALine) {
  CLog& log = CLog::GetInstance();
  for (bool write_behind : {false, true}) {
    SCOPED_TRACE(write_behind ? "write-behind" : "flushed by line");
    ASSERT_TRUE(log.Open(path_, true, write_behind));
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
          for (int i = 0; i < kLines; ++i) {
            log.WriteFormat("CDownload::Run -> thread {} line {} {}", t, i,
                            std::string(40, 'a' + t));
          }
        });
      }
    }
    log.Flush();
    const std::string text = Text();
    const std::regex line(
        "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} => CDownload::Run -> thread ([0-7]) line [0-9]+ "
        "([a-h])\\2{39}");
    std::size_t start = 0;
    int count = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::smatch m;
      const std::string one = text.substr(start, end - start);
      ASSERT_TRUE(std::regex_match(one, m, line)) << one;
      EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
      ++count;
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(count, kThreads * kLines);
  }
}

// Lines of a write-behind log reach the file by themselves shortly after they were written, and
// the last ones at the latest when the log closes.
TEST_F(LogTest, WriteBehindLinesReachTheFileWithoutAFlushAndAtClose) {
  CLog& log = CLog::GetInstance();
  ASSERT_TRUE(log.Open(path_, false, /*write_behind=*/true));
  for (int i = 0; i < 50; ++i) log.WriteFormat("line {}", i);
  const std::string fifty = "line 49\r\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Text().find(fifty) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(CLog::kWriteBehind / 4);
  }
  EXPECT_NE(Text().find(fifty), std::string::npos);
  log.WriteLine("the last");
  log.Close();
  const std::string text = Text();
  EXPECT_EQ(text.substr(text.size() - 10), "the last\r\n");
  EXPECT_EQ(text.find("line 0\r\n"), 0u);
}

// Every write of a write-behind log ends at the end of a line, also when more lines wait than its
// buffer holds and when one line alone is larger than that: a killed run's log never ends inside
// a line.
TEST_F(LogTest, WriteBehindWritesWholeLinesOnly) {
  CLog& log = CLog::GetInstance();
  std::mutex mu;
  std::vector<std::string> writes;
  CLog::SetWriteObserverForTests([&](std::string_view bytes) {
    std::lock_guard lock(mu);
    writes.emplace_back(bytes);
  });
  ASSERT_TRUE(log.Open(path_, true, /*write_behind=*/true));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 1500; ++i) log.WriteFormat("{} {}", t, std::string(i % 97, 'x'));
      });
    }
  }
  log.WriteLine(std::string(CLog::kWriteBehindBytes, 'y'));
  log.WriteLine("the last");
  log.Close();
  CLog::SetWriteObserverForTests(nullptr);

  ASSERT_GT(writes.size(), 3u);
  EXPECT_EQ(writes.front(), "\xFF\xFE");
  std::string joined;
  for (const std::string& w : writes) {
    joined += w;
    if (&w == &writes.front()) continue;
    EXPECT_EQ(w.substr(w.size() - 4), std::string("\r\0\n\0", 4)) << "a write of " << w.size();
  }
  EXPECT_EQ(joined, Bytes());
  bool over_limit = false;
  for (const std::string& w : writes) over_limit = over_limit || w.size() > CLog::kWriteBehindBytes;
  EXPECT_TRUE(over_limit) << "the long line goes out whole";
}

}  // namespace
}  // namespace brelvo
