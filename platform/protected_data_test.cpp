/*
 * Checks sealing and unsealing against real key files in a scratch folder. The tests seal first,
 * which creates the key, then unseal with matching or altered inputs and compare the error codes.
 * The fixture hands each test a key path whose folders don't exist yet, so the first ProtectData
 * call has to build them.
 */
#include "platform/protected_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty start and removes what it wrote.
class ProtectedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("brelvo_protect_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    key_ = (dir_ / "cfg" / "corvane" / "protect.key").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string key_;
};

TEST_F(ProtectedDataTest, RoundTripCreatesAPrivateKeyFile) {
  auto sealed = ProtectData("pässwörd", "proxy password", key_);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  // The sealed bytes must not contain the plain text.
  EXPECT_EQ(sealed->find("pässwörd"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(fs::path(key_).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto plain = UnprotectData(*sealed, "proxy password", key_);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "pässwörd");
  auto again = ProtectData("pässwörd", "proxy password", key_);  // same key, fresh nonce
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(UnprotectData(*again, "proxy password", key_).value_or(""), "pässwörd");
}

TEST_F(ProtectedDataTest, RejectsTamperingOtherPurposeAndOtherKey) {
  auto sealed = ProtectData("secret", "p", key_);
  ASSERT_TRUE(sealed.has_value());
  std::string flipped = *sealed;
  // Bytes 0 to 11 are the nonce, so index 14 is the third ciphertext byte of "secret".
  flipped[14] ^= 1;
  EXPECT_EQ(UnprotectData(flipped, "p", key_).error(), std::errc::bad_message);
  EXPECT_EQ(UnprotectData(*sealed, "q", key_).error(), std::errc::bad_message);
  // Five bytes can't hold the 12-byte nonce and the 16-byte tag.
  EXPECT_EQ(UnprotectData("short", "p", key_).error(), std::errc::bad_message);
  const std::string other = (dir_ / "other.key").string();
  // Sealing here creates a second valid key, so the next failure comes from the wrong key, not
  // from a missing file.
  ASSERT_TRUE(ProtectData("x", "p", other).has_value());
  EXPECT_EQ(UnprotectData(*sealed, "p", other).error(), std::errc::bad_message);
  EXPECT_EQ(UnprotectData(*sealed, "p", (dir_ / "none.key").string()).error(),
            std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir_ / "none.key"));
}

TEST_F(ProtectedDataTest, RefusesAKeyFileOthersCanRead) {
  ASSERT_TRUE(ProtectData("x", "p", key_).has_value());
  // Turns mode 0600 into 0640.
  fs::permissions(key_, fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(ProtectData("x", "p", key_).error(), std::errc::operation_not_permitted);
  const std::string link = (dir_ / "link.key").string();
  fs::create_symlink(key_, link);
  EXPECT_FALSE(ProtectData("x", "p", link).has_value());
}

}  // namespace
}  // namespace platform
