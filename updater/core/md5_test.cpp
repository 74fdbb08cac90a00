/*
 * Checks the updater's MD5 code against the RFC 1321 results and against OpenSSL as a second
 * implementation. The in-memory tests go through Md5Init, Md5Update and Md5Final in that order;
 * the file tests write files under the temp directory and hand them to Md5File. Both helpers end
 * in Md5DigestHex, so digests are compared as text. The last test makes reads fail through
 * environment variables, which take effect on a reload.
 */
#include "updater/core/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/env_test_support.h"
#include "platform/fault_injection.h"
#include "updater/core/functions.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

std::string Digest(const std::string& data) {
  Md5Context ctx;
  Md5Init(&ctx, 0);
  Md5Update(&ctx, data.data(), data.size());
  Md5Final(&ctx);
  return Md5DigestHex(ctx);
}

// Puts OpenSSL's 16 bytes into a context so that Md5DigestHex formats both sides; a mismatch then
// comes from the digest bytes, not the formatting.
std::string OpenSslDigest(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  Md5Context ctx{};
  std::memcpy(ctx.digest, md, 16);
  return Md5DigestHex(ctx);
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* text;
    const char* want;
  };
  for (const Case& c : {
           Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
           Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
           Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
           Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
           Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
           Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                "d174ab98d277d9f5a5611c2c9f419d9f"},
           Case{"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
                "0",
                "57edf4a22be3c955ac49da2e2107b67a"},
       }) {
    EXPECT_EQ(Digest(c.text), c.want) << c.text;
  }
}

TEST(Md5, PaddingIntoOneOrTwoBlocksAndSplitUpdates) {
  // Padding adds at least one byte and an 8-byte bit count: 55 + 1 + 8 = 64 just fills a block,
  // while 56 needs a second. 119 and 120 are the same edges one block later.
  for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::string data(len, '\0');
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<char>(i * 7 + 3);
    EXPECT_EQ(Digest(data), OpenSslDigest(data)) << len;
    Md5Context ctx;  // the same bytes fed in uneven pieces
    Md5Init(&ctx, 0);
    // The step grows 1, 3, 7, 15, 31, so pieces straddle block ends; min cuts the last one. 55
    // bytes go in as 1, 3, 7, 15 and 29.
    for (std::size_t pos = 0, step = 1; pos < len; pos += step, step = step * 2 + 1) {
      Md5Update(&ctx, data.data() + pos, std::min(step, len - pos));
    }
    Md5Final(&ctx);
    EXPECT_EQ(Md5DigestHex(ctx), OpenSslDigest(data)) << len;
  }
}

TEST(Md5File, SizesAndMissingFile) {
  const fs::path dir = fs::temp_directory_path() / "brelvo_md5_test";
  fs::create_directories(dir);
  for (std::size_t size : {std::size_t{0}, std::size_t{2049}, kMd5FileChunk - 1, kMd5FileChunk,
                           kMd5FileChunk + 1, 3 * kMd5FileChunk + 77}) {
    std::string data(size, 'x');
    // 262144 % 251 is 100, so the second chunk starts at another value than the first, and a
    // repeated or swapped chunk changes the digest.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
    const fs::path file = dir / ("f" + std::to_string(size));
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // Md5File opens it.
    std::ofstream(file, std::ios::binary) << data;
    Md5Context ctx;
    EXPECT_EQ(Md5File(file.string(), 0, &ctx), static_cast<std::int64_t>(size));
    EXPECT_EQ(Md5DigestHex(ctx), OpenSslDigest(data)) << size;
  }
  Md5Context ctx;
  // A known fill shows any write to the context when the open fails.
  std::memset(&ctx, 0xAB, sizeof ctx);
  Md5Context before = ctx;
  EXPECT_EQ(Md5File((dir / "missing").string(), 0, &ctx), 0);
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  fs::remove_all(dir);
}

// A read that fails, at the start or half way, gives no digest: never that of the part read.
TEST(Md5File, AFailedReadGivesNoDigest) {
  if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  const fs::path dir = fs::temp_directory_path() / "brelvo_md5_fault_test";
  fs::create_directories(dir);
  const fs::path file = dir / "two_chunks";
  // Ten bytes more than a chunk, so that a second read is needed to get the whole file.
  std::ofstream(file, std::ios::binary) << std::string(kMd5FileChunk + 10, 'x');
  for (const char* at : {"1", "2"}) {
    SCOPED_TRACE(at);
    platform::EnvGuard env;
    env.Set("CORVANE_FAULT_ROOTS", dir.string());
    env.Set("CORVANE_FAULT_CALL", "read");
    env.Set("CORVANE_FAULT_AT", at);
    env.Set("CORVANE_FAULT_ERROR", "EIO");
    platform::ReloadFaultInjectionForTests();
    Md5Context ctx;
    EXPECT_EQ(Md5File(file.string(), 0, &ctx), -1);
    // Arms the fault afresh for GetFileHash, which must turn the failed read into an empty text.
    platform::ReloadFaultInjectionForTests();
    EXPECT_EQ(CFunctions::GetInstance().GetFileHash(file.string()), "");
  }
  platform::ReloadFaultInjectionForTests();  // the variables are gone again
  EXPECT_EQ(CFunctions::GetInstance().GetFileHash(file.string()),
            OpenSslDigest(std::string(kMd5FileChunk + 10, 'x')));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brelvo
