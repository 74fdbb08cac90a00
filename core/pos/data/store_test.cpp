#include "core/pos/data/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace pos::core::data {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    SetRepo(nullptr);
  }
  void TearDown() override {
    SetRepo(nullptr);
    fs::remove_all(base_);
  }
  fs::path base_;
};

TEST_F(StoreTest, FirstStartCreatesFolderFileAndTable) {
  ASSERT_TRUE(OpenStore(base_));
  struct stat st {};
  ASSERT_EQ(::stat((base_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::exists(base_ / "data" / "data.db"));
  auto rec = GetInitConfig(Context::Background());
  ASSERT_TRUE(rec) << rec.error().Text();
  EXPECT_FALSE(rec->has_value());

  SQLite::Database db((base_ / "data" / "data.db").string());
  SQLite::Statement q(db, "PRAGMA table_info(init_configs)");
  std::vector<std::string> cols;
  while (q.executeStep()) cols.push_back(q.getColumn(1).getString());
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "bound", "pos_id", "pos_sn", "proxy_address",
                                            "console_ip", "cashier_id"}));
}

TEST_F(StoreTest, SaveWithIdZeroKeepsOneRow) {
  ASSERT_TRUE(OpenStore(base_));
  InitConfig rec;
  rec.Bound = 1;
  rec.PosId = 7;
  rec.PosSn = "SN-1";
  rec.ProxyAddress = "127.0.0.1:9000";
  ASSERT_TRUE(SaveInitConfig(Context::Background(), rec));
  auto got = GetInitConfig(Context::Background());
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->Id, 1);
  EXPECT_EQ((*got)->PosSn, "SN-1");
  InitConfig next = **got;
  next.ConsoleIp = "10.0.0.1";
  next.Id = 0;
  ASSERT_TRUE(SaveInitConfig(Context::Background(), next));
  got = GetInitConfig(Context::Background());
  EXPECT_EQ((*got)->ConsoleIp, "10.0.0.1");
  EXPECT_EQ((*got)->ProxyAddress, "127.0.0.1:9000");

  SQLite::Database db((base_ / "data" / "data.db").string());
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM init_configs").getInt(), 1);
}

TEST_F(StoreTest, OldTableGainsColumnsAndKeepsItsRow) {
  fs::create_directories(base_ / "data");
  {
    SQLite::Database db((base_ / "data" / "data.db").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE `init_configs` (`id` integer PRIMARY KEY AUTOINCREMENT,`bound` integer,"
        "`pos_id` integer,`pos_sn` text,`proxy_address` text)");
    db.exec("INSERT INTO init_configs VALUES (1, 1, 42, 'old', 'proxy:1')");
  }
  ASSERT_TRUE(OpenStore(base_));
  auto got = GetInitConfig(Context::Background());
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->PosId, 42);
  EXPECT_EQ((*got)->ProxyAddress, "proxy:1");
  EXPECT_EQ((*got)->ConsoleIp, "");
  EXPECT_EQ((*got)->CashierId, "");
}

TEST_F(StoreTest, FailuresAreErrorsNotCrashes) {
  // No store yet.
  auto r = GetInitConfig(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrStoreNotOpen));
  EXPECT_TRUE(Is(SaveInitConfig(Context::Background(), {}).error(), ErrStoreNotOpen));

  // `data` is a file: opening fails and the previous repository stays.
  fs::path other = base_ / "other";
  fs::create_directories(other);
  ASSERT_TRUE(OpenStore(other));
  auto before = Repo();
  {
    std::ofstream f(base_ / "data");
    f << "x";
  }
  EXPECT_FALSE(OpenStore(base_));
  EXPECT_EQ(Repo(), before);

  // A caller whose deadline has passed gets the deadline error.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(0));
  auto late = GetInitConfig(ctx);
  cancel();
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), ErrDeadlineExceeded));
}

TEST(ClientIDTest, EmptyUntilSet) {
  EXPECT_EQ(ClientID(), "");
  SetClientID("c-1");
  EXPECT_EQ(ClientID(), "c-1");
  SetClientID("");
}

}  // namespace
}  // namespace pos::core::data
