/*
 * Tests the release digest, and the Exist and ExistDir helpers, on real files in temporary
 * folders.
 */
#include "pkg/utils/version_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pkg/utils/exist.h"

namespace pos::utils {
namespace {

namespace fs = std::filesystem;

TEST(GetVersion, DigestOfWholeFileOrEmpty) {
  fs::path dir = fs::temp_directory_path() / "getversion-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(GetVersion(dir.string()), "");  // missing file
  std::ofstream(dir / "version", std::ios::binary) << "2.4.19.7\r\n";
  // The line end counts: trimming the text first would give another digest.
  EXPECT_EQ(GetVersion(dir.string()), Md5Hex("2.4.19.7\r\n"));
  // Fixed digests, as the comparison above uses Md5Hex on both sides and would miss a wrong hash.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  fs::remove_all(dir);
}

TEST(Exist, FilesFoldersAndMissing) {
  fs::path dir = fs::temp_directory_path() / "exist-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "f") << "x";
  EXPECT_TRUE(ExistDir(dir.string()));
  EXPECT_FALSE(ExistDir((dir / "f").string()));
  EXPECT_FALSE(ExistDir((dir / "none").string()));
  EXPECT_EQ(Exist((dir / "f").string()), true);
  EXPECT_EQ(Exist((dir / "none").string()), false);
  // `f` is a file, so nothing can lie below it; this must count as missing, not as an error.
  EXPECT_EQ(Exist((dir / "f/below").string()), false);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pos::utils
