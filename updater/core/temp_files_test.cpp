#include "updater/core/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brelvo {
namespace {

namespace fs = std::filesystem;

TEST(CTempFiles, DeleteAllRemovesListedFilesAndEmptiesTheList) {
  const fs::path dir = fs::temp_directory_path() / "brelvo_temp_files_test";
  fs::create_directories(dir);
  CTempFiles& list = CTempFiles::GetInstance();
  for (const char* name : {"a.zip", "b.dll", "gone.txt"}) {
    std::ofstream(dir / name) << "x";
    list.Add((dir / name).string());
  }
  fs::remove(dir / "gone.txt");  // removed by someone else beforehand
  std::ofstream(dir / "kept.txt") << "x";

  list.DeleteAll();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
  EXPECT_FALSE(fs::exists(dir / "b.dll"));
  EXPECT_TRUE(fs::exists(dir / "kept.txt"));
  list.DeleteAll();  // nothing listed: deletes nothing
  EXPECT_TRUE(fs::exists(dir / "kept.txt"));
  fs::remove_all(dir);
}

// A release of many files with several temporary downloads each: the files listed after the
// first 131,072 (once the size of a fixed table) are deleted like the first ones.
TEST(CTempFiles, DeletesEveryListedFileHoweverManyThereAre) {
  const fs::path dir = fs::temp_directory_path() / "brelvo_temp_files_many_test";
  fs::create_directories(dir);
  CTempFiles& list = CTempFiles::GetInstance();
  list.DeleteAll();
  for (int i = 0; i < 65536 * 2; ++i) list.Add((dir / ("gone" + std::to_string(i))).string());
  for (const char* name : {"late.zip", "last.dll"}) {
    std::ofstream(dir / name) << "x";
    list.Add((dir / name).string());
  }
  EXPECT_EQ(list.GetCount(), 65536 * 2 + 2);
  list.DeleteAll();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(fs::exists(dir / "late.zip"));
  EXPECT_FALSE(fs::exists(dir / "last.dll"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brelvo
