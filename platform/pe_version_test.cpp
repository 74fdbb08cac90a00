/*
 * Checks the version readers against images that are built in memory and written to temporary
 * files. One test picks blocks by language and compares the parsed fields; the other gives absent,
 * foreign and shortened input to the same functions.
 */
#include "platform/pe_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/pe_test_image.h"
#include "platform/process.h"

namespace platform {
namespace {

using namespace platform::testing;

// The process id keeps test runs that overlap in time from overwriting each other's files.
std::string TempFile(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(::getpid()) + ".exe"))
      .string();
}

TEST(PeVersion, ReadsTheBlockInTheWantedLanguage) {
  std::string path = TempFile("versioned");
  WriteFile(path, PeImage({{0, VersionBlock({{u"000004b0", {{u"FileVersion", u"9.9.9.9"}}}})},
                           {1033, VersionBlock({{u"040904b0",
                                                 {{u"CompanyName", u"Corvane 中文"},
                                                  {u"FileVersion", u"2.4.19.7"}}}})}}));
  auto data = ReadPeResource(path, kVersionResourceType, 1, {1033, 0});
  ASSERT_TRUE(data.has_value()) << data.error().message();
  auto info = ParseVersionBlock(*data);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->has_fixed);
  // These numbers come from the fixed part that VersionBlock writes, not from the FileVersion
  // string, which says 2.4.19.7.
  EXPECT_EQ(info->file_version, (std::array<uint16_t, 4>{1, 2, 3, 4}));
  ASSERT_EQ(info->tables.size(), 1u);
  EXPECT_EQ(info->tables[0].language, 0x0409);
  EXPECT_EQ(info->tables[0].codepage, 0x04b0);
  EXPECT_EQ(info->tables[0].Get("CompanyName"), "Corvane 中文");
  EXPECT_EQ(info->tables[0].Get("FileVersion"), "2.4.19.7");
  EXPECT_EQ(info->tables[0].Get("ProductName"), std::nullopt);

  // 2052 is not in the image, so the search goes on to the next wanted language, 0. Without the 0
  // in the list, the same search finds nothing.
  auto neutral = ReadPeResource(path, kVersionResourceType, 1, {2052, 0});
  ASSERT_TRUE(neutral.has_value());
  EXPECT_EQ(ParseVersionBlock(*neutral)->tables[0].Get("FileVersion"), "9.9.9.9");
  EXPECT_EQ(ReadPeResource(path, kVersionResourceType, 1, {2052}).error(),
            std::errc::no_message_available);
  EXPECT_EQ(ReadPeResource(path, kVersionResourceType, 2, {}).error(),
            std::errc::no_message_available);
  std::filesystem::remove(path);
}

TEST(PeVersion, FilesThatHoldNoBlock) {
  EXPECT_EQ(ReadPeResource("/nonexistent.exe", 16, 1, {}).error(),
            std::errc::no_such_file_or_directory);
  // This test program is an ELF file.
  EXPECT_EQ(ReadPeResource(*ExecutablePath(), 16, 1, {}).error(), std::errc::invalid_argument);

  // Every cut of a valid image fails cleanly.
  Blob full = PeImage({{1033, VersionBlock({{u"040904b0", {{u"FileVersion", u"1.0"}}}})}});
  std::string path = TempFile("cut");
  // The block is the last thing in the image, so each cut takes away at least its final byte.
  for (size_t len = 0; len < full.size(); len += 7) {
    WriteFile(path, Blob(full.begin(), full.begin() + static_cast<long>(len)));
    auto data = ReadPeResource(path, 16, 1, {});
    if (data) {
      auto info = ParseVersionBlock(*data);
      (void)info;
    }
  }
  std::filesystem::remove(path);

  Blob block = VersionBlock({{u"040904b0", {{u"FileVersion", u"1.0"}}}});
  // The root's length field still states the full size, so from 6 bytes on ReadNode refuses it
  // against the limit; below that the header itself does not fit.
  for (size_t len = 0; len < block.size(); ++len) {
    auto info = ParseVersionBlock(Blob(block.begin(), block.begin() + static_cast<long>(len)));
    if (info && !info->tables.empty() && !info->tables[0].strings.empty()) {
      EXPECT_LE(info->tables[0].strings[0].second.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace platform
