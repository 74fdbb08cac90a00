/*
 * Compares digests of bytes and of files with known values and with each other, then checks the
 * errors for a missing file and for a folder.
 */
#include "platform/file_digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/hex.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FileDigest, KnownDigestsOfBytesAndFiles) {
  struct Case {
    DigestKind kind;
    std::string data;
    const char* hex;
  };
  // 307207 bytes against a buffer of 262144, so the file's digest needs a second chunk of 45063.
  std::string big(300 * 1024 + 7, 'x');  // more than one read chunk
  fs::path dir = fs::temp_directory_path() / ("digest_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const Case& c : {Case{DigestKind::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
                        Case{DigestKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
                        Case{DigestKind::kSha256, "abc",
                             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        Case{DigestKind::kSha256, big, nullptr}}) {
    // The big input has no listed digest; its in-memory digest is the measure for the chunked file
    // read.
    std::string want = c.hex ? c.hex : DigestHex(c.kind, c.data);
    EXPECT_EQ(DigestHex(c.kind, c.data), want);
    EXPECT_EQ(HexLower(DigestBytes(c.kind, c.data)), want);
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the digest reads it.
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << c.data;
    auto file = FileDigestHex(c.kind, (dir / "f").string());
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, want);
  }
  auto missing = FileDigestHex(DigestKind::kMd5, (dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto folder = FileDigestHex(DigestKind::kMd5, dir.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
  fs::remove_all(dir);
  // The explicit length is needed because the first byte is zero; leading zeros must stay in the
  // text.
  EXPECT_EQ(HexLower(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
}  // namespace platform
