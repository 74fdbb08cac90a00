/*
 * Exercises the registry store through its public calls on real files in a scratch folder. The
 * tests cover typed values and their spelling, nested keys, concurrent writers and a damaged file.
 * Stores keep no content in memory, so a second store on the same folder must see what the first
 * one wrote.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;
using H = RegistryHive;

// The folder is removed but not created before a test, so the store has to make it on its first
// write.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("registry_" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegistryStoreTest, TypedValuesSurviveAndAreReadOnlyAsTheirType) {
  RegistryStore reg((dir_ / "registry").string());
  const char* run_once = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  // The setters return an error code, which converts to false on success; hence ASSERT_FALSE.
  ASSERT_FALSE(reg.SetString(H::kCurrentUser, run_once, "Updater application restart", "/opt/a"));
  // The largest 32-bit value shows that the number doesn't turn negative on its way through JSON.
  ASSERT_FALSE(reg.SetDword(H::kCurrentUser, "Software\\X", "EnableAutodial", 0xffffffffu));
  ASSERT_FALSE(reg.SetBinary(H::kCurrentUser, "Software\\X", "Blob", {0, 1, 0xfe}));

  RegistryStore again((dir_ / "registry").string());  // a second reader sees the file
  EXPECT_EQ(*again.GetString(H::kCurrentUser, run_once, "Updater application restart"), "/opt/a");
  // Key and value are both asked for in another letter case than they were stored in.
  EXPECT_EQ(*again.GetDword(H::kCurrentUser, "SOFTWARE\\x", "enableautodial"), 0xffffffffu);
  EXPECT_EQ(*again.GetBinary(H::kCurrentUser, "\\Software\\\\X\\", "Blob"),
            (std::vector<std::uint8_t>{0, 1, 0xfe}));

  // A string read of a dword fails, as RegQueryValueEx with the string type does.
  auto wrong = again.GetString(H::kCurrentUser, "Software\\X", "EnableAutodial");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), std::errc::invalid_argument);
  EXPECT_EQ(again.GetDword(H::kCurrentUser, "Software\\X", "Missing").error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(again.GetDword(H::kLocalMachine, "Software\\X", "EnableAutodial").error(),
            std::errc::no_such_file_or_directory)
      << "hives are separate";

  // Replacing keeps the value's first spelling and may change its type.
  ASSERT_FALSE(reg.SetString(H::kCurrentUser, "software\\x", "ENABLEAUTODIAL", "on"));
  // The replaced value also stays ahead of "Blob", as it is overwritten in place.
  EXPECT_EQ(*reg.ListValues(H::kCurrentUser, "Software\\X"),
            (std::vector<std::string>{"EnableAutodial", "Blob"}));
  EXPECT_EQ(*reg.GetString(H::kCurrentUser, "Software\\X", "EnableAutodial"), "on");

  struct stat st;
  ASSERT_EQ(stat((dir_ / "registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ / "registry/HKEY_CURRENT_USER.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryStoreTest, KeysNestAndDeleteWithTheirSubKeys) {
  RegistryStore reg(dir_.string());
  // Nothing has been written yet, so this read runs without a hive file or lock file.
  EXPECT_FALSE(reg.KeyExists(H::kCurrentUser, "Software\\A"));
  ASSERT_FALSE(reg.CreateKey(H::kCurrentUser, "Software\\A\\B\\C"));
  ASSERT_FALSE(reg.CreateKey(H::kCurrentUser, "Software\\A\\D"));
  // Shares its first ten characters with "Software\A" but is not below it; the delete further down
  // must leave it alone.
  ASSERT_FALSE(reg.CreateKey(H::kCurrentUser, "Software\\AB"));
  EXPECT_TRUE(reg.KeyExists(H::kCurrentUser, "software\\a\\b"));
  EXPECT_EQ(*reg.ListSubKeys(H::kCurrentUser, "Software\\A"), (std::vector<std::string>{"B", "D"}));
  // "Software" was never created by name; it got its entry as the missing parent of the first key.
  EXPECT_EQ(*reg.ListSubKeys(H::kCurrentUser, ""), (std::vector<std::string>{"Software"}));

  ASSERT_FALSE(reg.DeleteKey(H::kCurrentUser, "Software\\A"));
  EXPECT_FALSE(reg.KeyExists(H::kCurrentUser, "Software\\A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists(H::kCurrentUser, "Software\\AB")) << "a sibling with the same prefix";
  EXPECT_EQ(reg.DeleteKey(H::kCurrentUser, "Software\\A"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(reg.DeleteValue(H::kCurrentUser, "Software\\AB", "x"),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(reg.SetString(H::kCurrentUser, "", "x", "y"), std::errc::invalid_argument);

  EXPECT_EQ(ParseRegistryHive("hkey_local_machine"), H::kLocalMachine);
  // Just the full root names are accepted, not their short forms.
  EXPECT_EQ(ParseRegistryHive("HKLM"), std::nullopt);
}

// Each write loads the whole hive, changes it and replaces the file. Without the exclusive lock,
// two threads could start from the same document and the later rename would drop the other's
// value. The names differ by thread and step, so 4 threads with 20 writes must leave 80 values.
TEST_F(RegistryStoreTest, WritersOfSeveralThreadsLoseNothing) {
  RegistryStore reg(dir_.string());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&reg, t] {
      for (int i = 0; i < 20; ++i) {
        reg.SetDword(H::kCurrentUser, "Software\\Count",
                     "t" + std::to_string(t) + "_" + std::to_string(i), i);
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(reg.ListValues(H::kCurrentUser, "Software\\Count")->size(), 80u);
}

TEST_F(RegistryStoreTest, ADamagedHiveFileIsAnErrorNotAnEmptyHive) {
  fs::create_directories(dir_);
  // This is valid JSON with a "keys" array, so it passes the check made on loading. The failure
  // comes later, when the key search wants the path as a string and finds the number 5.
  std::ofstream(dir_ / "HKEY_CURRENT_USER.json") << R"({"keys":[{"path":5}]})";
  RegistryStore reg(dir_.string());
  EXPECT_EQ(reg.GetString(H::kCurrentUser, "a", "b").error(), std::errc::illegal_byte_sequence);
  // The setter has to fail as well; treating the file as empty would replace it with a new hive.
  EXPECT_EQ(reg.SetString(H::kCurrentUser, "a", "b", "c"), std::errc::illegal_byte_sequence);
}

}  // namespace
}  // namespace platform
