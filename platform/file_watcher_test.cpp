/*
 * Runs one watcher through its whole life on a real temporary file: a refused path, a quiet wait,
 * a write and a wake-up. The wake-up has to come last, since a woken watcher no longer waits.
 */
#include "platform/file_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(FileWatcher, ReportsWritesToAWatchedFile) {
  auto dir = std::filesystem::temp_directory_path() / ("watch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "lock.pid").string();
  std::ofstream(file).close();

  auto w = FileWatcher::Create();
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_FALSE((*w)->Add((dir / "missing").string()));
  ASSERT_TRUE((*w)->Add(file));

  auto none = (*w)->Next(20ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  {
    // The end of the scope closes the stream, which flushes the text to the file before the wait
    // starts.
    std::fstream f(file, std::ios::in | std::ios::out);
    f << "1,abc";
  }
  bool write = false;
  // A report without the write bit may come first, so up to five are taken.
  for (int i = 0; i < 5 && !write; ++i) {
    auto ev = (*w)->Next(1000ms);
    ASSERT_TRUE(ev);
    if (!ev->has_value()) break;
    EXPECT_EQ((*ev)->path, file);
    write = (*ev)->Has(kFileWrite);
  }
  EXPECT_TRUE(write);

  // A wait without limit ends when another task wakes the watcher, and so does every later one.
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    (*w)->Wake();
  });
  auto woken = (*w)->Next(std::chrono::milliseconds(-1));
  waker.join();
  ASSERT_TRUE(woken);
  EXPECT_FALSE(woken->has_value());
  EXPECT_FALSE((*w)->Next(std::chrono::milliseconds(-1))->has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
