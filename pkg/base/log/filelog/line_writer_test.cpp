/*
 * Drives LineWriter over a real RotatingFile to check when lines arrive, that they stay whole and
 * in order across rotations, and that a failing line does not take its neighbours with it. File
 * makes the target in the test's own folder, and All strings the backups and the current file
 * together for comparison.
 */
#include "pkg/base/log/filelog/line_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace pos::log::filelog {
namespace {

namespace fs = std::filesystem;

class LineWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("line-writer-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<RotatingFile> File(int64_t max_bytes) {
    RotatingFile::Options o;
    o.path = (dir_ / "out.log").string();
    o.max_bytes = max_bytes;
    return std::make_unique<RotatingFile>(o);
  }

  // The text of the file and of its backups, the backups first.
  std::string All() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      // The map sorts by name, and "~" comes after the "out-" of the backups, so the current file,
      // with the newest lines, goes last.
      files[e.path().filename() == "out.log" ? "~" : e.path().filename().string()] = ss.str();
    }
    std::string all;
    for (const auto& [name, text] : files) all += text;
    return all;
  }

  fs::path dir_;
};

TEST_F(LineWriterTest, ALoneCallerHasItsLineInTheFileWhenWriteReturns) {
  // Without an error handler a failed write is passed over: WriteChunks tests for one before it
  // calls it.
  LineWriter w(File(1 << 20), nullptr);
  w.Write("one\n");
  EXPECT_EQ(All(), "one\n");
  w.Write("two\n");
  EXPECT_EQ(All(), "one\ntwo\n");
}

// Threads that write at once: every line reaches the file once and whole, each thread's lines in
// their order, and no file passes its size limit (lines are written in chunks of whole lines).
TEST_F(LineWriterTest, LinesOfManyThreadsArriveWholeOnceAndInOrder) {
  constexpr int kThreads = 8, kLines = 3000;
  constexpr int64_t kMax = 20000;
  std::vector<std::string> errors;
  {
    // `errors` needs no lock: LineWriter has one writer at a time and hands the role on under its
    // mutex. It is read only after the block has ended the writer.
    LineWriter w(File(kMax), [&](const Error& e) { errors.push_back(e.Text()); });
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) w.Write(fmt::format("t{} {:05}\n", t, i));
      });
    }
    // Clearing joins the threads, so all lines are added before Flush takes its target.
    ts.clear();
    w.Flush();
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_LE(static_cast<int64_t>(fs::file_size(e.path())), kMax) << e.path();
  }
  std::vector<int> next(kThreads, 0);
  std::istringstream in(All());
  int n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each thread's numbers must run 0, 1, 2 and so on: a lost, doubled or swapped line breaks the
    // count at once.
    ASSERT_EQ(i, next[t]++) << line;
  }
  // 24000 lines of 9 bytes make 216000 bytes, at least 11 files of 20000, so the total also shows
  // that no backup was lost.
  EXPECT_EQ(n, kThreads * kLines);
}

TEST_F(LineWriterTest, ALineLongerThanTheFileFailsAloneAndTheOthersAreWritten) {
  std::vector<std::string> errors;
  LineWriter w(File(100), [&](const Error& e) { errors.push_back(e.Text()); });
  w.Write("short\n");
  w.Write(std::string(200, 'x') + "\n");
  w.Write("after\n");
  w.Flush();
  ASSERT_EQ(errors.size(), 1u);
  // 201 is the 200 letters and the line ending. RotatingFile refuses it before it touches the
  // file, so the other two lines stay together in out.log.
  EXPECT_EQ(errors[0], "write length 201 exceeds maximum file size 100");
  EXPECT_EQ(All(), "short\nafter\n");
}

}  // namespace
}  // namespace pos::log::filelog
