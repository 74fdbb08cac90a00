/*
 * Checks the registry item functions in two ways: the text conversions on their own, and writes,
 * snapshots and restores against a real RegistryStore in a temporary folder. The store tests read
 * results back through the store's own getters, so a mistake shared by the write and the snapshot
 * code would still show. Each store test starts with an empty folder and removes it at the end.
 */
#include "updater/update/registry_items.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/socket_owner.h"
#include "updater/core/test_reset.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

// Gives each test its own store over an empty folder. The process id in the folder name keeps test
// processes that run at the same time apart.
class RegistryItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("registry_items_" + std::to_string(platform::SelfPid()));
    // Leftovers of an earlier run with the same process id would otherwise appear as existing
    // values.
    fs::remove_all(dir_);
    store_ = std::make_unique<platform::RegistryStore>(dir_.string());
  }
  void TearDown() override {
    // Parsing a key goes through the CFunctions singleton, so process-wide objects are reset
    // between tests.
    ResetSingletonsForTests();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::unique_ptr<platform::RegistryStore> store_;
};

TEST(RegistryItems, DwordAndBinaryTexts) {
  struct Case {
    const char* text;
    std::uint32_t want;
  };
  // Covers a stop at the first other character, no digits, a sign after blanks, and wrap-around:
  // 4294967297 is 2^32 + 1 and gives 1.
  for (const Case& c : {Case{"12abc", 12}, Case{"abc", 0}, Case{"-1", 0xFFFFFFFFu}, Case{"  +7", 7},
                        Case{"4294967297", 1}}) {
    EXPECT_EQ(ParseDwordText(c.text), c.want) << c.text;
  }
  EXPECT_EQ(ParseBinaryText("01 ff,3A"), (std::vector<std::uint8_t>{0x01, 0xff, 0x3a}));
  EXPECT_EQ(ParseBinaryText("0x0a0B"), (std::vector<std::uint8_t>{0x0a, 0x0b}));
  // "h" is no hexadecimal digit, so the text's own two bytes come back.
  EXPECT_EQ(ParseBinaryText("hi"), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(BinaryText({0x00, 0xab}), "00ab");
}

TEST_F(RegistryItemsTest, WritesByTypeUnderAnyLetterCaseOfTheRoot) {
  EXPECT_TRUE(WriteRegistryItem(*store_, "string", "hkey_current_user\\Software\\X\\Name", "text"));
  EXPECT_TRUE(WriteRegistryItem(*store_, "dword", "HKEY_LOCAL_MACHINE\\Software\\X\\Count", "-1"));
  EXPECT_TRUE(WriteRegistryItem(*store_, "binary", "HKEY_USERS\\S\\Blob", "01 02"));
  // An unknown root fails before the store is called.
  EXPECT_FALSE(WriteRegistryItem(*store_, "string", "HKEY_NOWHERE\\S\\V", "x"));
  EXPECT_EQ(store_->GetString(RegistryHive::kCurrentUser, "Software\\X", "Name").value(), "text");
  EXPECT_EQ(store_->GetDword(RegistryHive::kLocalMachine, "Software\\X", "Count").value(),
            0xFFFFFFFFu);
  EXPECT_EQ(store_->GetBinary(RegistryHive::kUsers, "S", "Blob").value(),
            (std::vector<std::uint8_t>{1, 2}));
}

TEST_F(RegistryItemsTest, SnapshotsComeBackWithTheirTypeOrAreDeleted) {
  const char* kDword = "HKEY_CURRENT_USER\\Software\\App\\Count";
  const char* kBinary = "HKEY_CURRENT_USER\\Software\\App\\Blob";
  const char* kNew = "HKEY_CURRENT_USER\\Software\\App\\New";
  // The setters return an error code, so false means that the write succeeded.
  ASSERT_FALSE(store_->SetDword(RegistryHive::kCurrentUser, "Software\\App", "Count", 7));
  ASSERT_FALSE(store_->SetBinary(RegistryHive::kCurrentUser, "Software\\App", "Blob", {0, 255}));
  RegistrySnapshot dword = ReadRegistrySnapshot(*store_, kDword);
  RegistrySnapshot binary = ReadRegistrySnapshot(*store_, kBinary);
  RegistrySnapshot missing = ReadRegistrySnapshot(*store_, kNew);
  EXPECT_TRUE(dword.existed);
  EXPECT_EQ(dword.type, "dword");
  EXPECT_EQ(dword.text, "7");
  EXPECT_EQ(binary.text, "00ff");
  EXPECT_FALSE(missing.existed);
  // An unknown root looks the same as a missing value in a snapshot.
  EXPECT_FALSE(ReadRegistrySnapshot(*store_, "NOROOT\\a\\b").existed);

  // All three values become strings, so the restore has to bring back the type as well as the
  // content: Count from "7" to a dword, Blob from "00ff" to two bytes.
  WriteRegistryItem(*store_, "string", kDword, "changed");
  WriteRegistryItem(*store_, "string", kBinary, "changed");
  WriteRegistryItem(*store_, "string", kNew, "added");
  EXPECT_TRUE(RestoreRegistryValue(*store_, kDword, dword));
  EXPECT_TRUE(RestoreRegistryValue(*store_, kBinary, binary));
  EXPECT_TRUE(RestoreRegistryValue(*store_, kNew, missing));
  // The second delete meets no value and must still report success.
  EXPECT_TRUE(RestoreRegistryValue(*store_, kNew, missing)) << "an absent value stays absent";
  EXPECT_EQ(store_->GetDword(RegistryHive::kCurrentUser, "Software\\App", "Count").value(), 7u);
  EXPECT_EQ(store_->GetBinary(RegistryHive::kCurrentUser, "Software\\App", "Blob").value(),
            (std::vector<std::uint8_t>{0, 255}));
  EXPECT_FALSE(store_->GetValue(RegistryHive::kCurrentUser, "Software\\App", "New").has_value());
}

}  // namespace
}  // namespace brelvo
