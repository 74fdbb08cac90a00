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
    ASSERT_TRUE(list.Add((dir / name).string()));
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

TEST(CTempFiles, KeepsItsLimit) {
  CTempFiles& list = CTempFiles::GetInstance();
  list.DeleteAll();
  for (std::size_t i = 0; i < CTempFiles::kMaxFiles; ++i) {
    ASSERT_TRUE(list.Add("/nonexistent/brelvo/" + std::to_string(i)));
  }
  EXPECT_FALSE(list.Add("/nonexistent/brelvo/one-too-many"));
  EXPECT_EQ(list.GetCount(), static_cast<int>(CTempFiles::kMaxFiles));
  list.DeleteAll();
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
}  // namespace brelvo
