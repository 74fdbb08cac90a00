#include "platform/file_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
    std::fstream f(file, std::ios::in | std::ios::out);
    f << "1,abc";
  }
  bool write = false;
  for (int i = 0; i < 5 && !write; ++i) {
    auto ev = (*w)->Next(1000ms);
    ASSERT_TRUE(ev);
    if (!ev->has_value()) break;
    EXPECT_EQ((*ev)->path, file);
    write = (*ev)->Has(kFileWrite);
  }
  EXPECT_TRUE(write);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
