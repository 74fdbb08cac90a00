#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/pos/listen_file.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/settings.h"
#include "pkg/utils/version_digest.h"

namespace pos::core {
namespace {

using namespace std::chrono_literals;

std::string Note(int64_t seconds) {
  std::string s = std::to_string(seconds);
  return s + "," + utils::Md5Hex(s + std::string(lockNoteSuffix));
}

TEST(AcceptNote, NewValidNotesOnly) {
  int64_t last = 100;
  EXPECT_EQ(Note(101).size(), 36u);
  EXPECT_TRUE(AcceptNote(Note(101), last));
  EXPECT_EQ(last, 101);
  // The same note again (a second report of one write), or an older one: nothing.
  EXPECT_FALSE(AcceptNote(Note(101), last));
  EXPECT_FALSE(AcceptNote(Note(50), last));
  EXPECT_EQ(last, 101);
  // A wrong digest with a new number still advances, so the right note of that second is old.
  EXPECT_FALSE(AcceptNote("102," + std::string(32, '0'), last));
  EXPECT_EQ(last, 102);
  EXPECT_FALSE(AcceptNote(Note(102), last));
  // Malformed contents change nothing.
  for (const char* bad : {"", "103", "103,a,b", ",abc", "x103,", "103x,abc"}) {
    EXPECT_FALSE(AcceptNote(bad, last)) << bad;
    EXPECT_EQ(last, 102) << bad;
  }
}

TEST(WatchNote, ShowsOncePerNewNoteUntilStopped) {
  auto dir = std::filesystem::temp_directory_path() / ("note-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string note = (dir / "lock.pid").string();
  std::ofstream(note).close();
  auto watcher = platform::FileWatcher::Create();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->Add(note));

  log::MemoryLogger lg;
  std::atomic<int> shown{0};
  std::jthread task([&](std::stop_token stop) {
    WatchNote(
        lg, **watcher, note, [&] { ++shown; }, stop);
  });
  auto write = [&](const std::string& text) {
    std::fstream f(note, std::ios::in | std::ios::out);
    f << text;
  };
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  write(Note(now + 5));
  write(Note(now + 5));  // the same note twice: shown once
  for (int i = 0; i < 3000 && shown == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shown.load(), 1);
  EXPECT_TRUE(lg.Contains("listenFile file change"));
  write(Note(now - 5));  // older than the watcher's start: ignored
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shown.load(), 1);
  task.request_stop();
  task.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pos::core
