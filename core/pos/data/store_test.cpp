/*
 * Runs the store against real SQLite files, with a fresh folder for each test, and checks the
 * results through the store's own calls, a second SQLite connection or stat. The repository behind
 * Repo and SetRepo is shared by the whole process, so the fixture clears it before and after each
 * test. Where a call has to block, either the call or what unblocks it runs on a second thread.
 */
#include "core/pos/data/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "pkg/base/log/memory_logger.h"

namespace pos::core::data {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders, as in "store-4711-SaveWithIdZeroKeepsOneRow".
    base_ = fs::temp_directory_path() /
            ("store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    // A repository left by an earlier test would make this one start with an open store.
    SetRepo(nullptr);
  }
  void TearDown() override {
    // The repository goes before the folder, so that nothing later in the process reaches a store
    // whose files are deleted.
    SetRepo(nullptr);
    fs::remove_all(base_);
  }
  fs::path base_;
  log::MemoryLogger lg_;
};

TEST_F(StoreTest, FirstStartCreatesFolderFileAndTable) {
  ASSERT_TRUE(OpenStore(base_, lg_));
  struct stat st {};
  ASSERT_EQ(::stat((base_ / "data").c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the permission bits, so a directory's 040755
  // compares as 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::exists(base_ / "data" / "data.db"));
  auto rec = GetInitConfig(Context::Background());
  ASSERT_TRUE(rec) << rec.error().Text();
  // There are two levels here: the read succeeded, and it found no row. An empty table is not an
  // error.
  EXPECT_FALSE(rec->has_value());

  SQLite::Database db((base_ / "data" / "data.db").string());
  SQLite::Statement q(db, "PRAGMA table_info(init_configs)");
  std::vector<std::string> cols;
  while (q.executeStep()) cols.push_back(q.getColumn(1).getString());
  // Column 1 of table_info is the column's name, and the rows come in table order, so this checks
  // the order of the columns as well as their names.
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "bound", "pos_id", "pos_sn", "proxy_address",
                                            "console_ip", "cashier_id"}));
}

TEST_F(StoreTest, SaveWithIdZeroKeepsOneRow) {
  ASSERT_TRUE(OpenStore(base_, lg_));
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
  // The copy still carries the stored fields, so the proxy address must survive the save. With Id
  // 0 the save has to land on row 1 instead of adding a row 2.
  next.Id = 0;
  ASSERT_TRUE(SaveInitConfig(Context::Background(), next));
  got = GetInitConfig(Context::Background());
  EXPECT_EQ((*got)->ConsoleIp, "10.0.0.1");
  EXPECT_EQ((*got)->ProxyAddress, "127.0.0.1:9000");

  SQLite::Database db((base_ / "data" / "data.db").string());
  // GetInitConfig gives one record however many rows there are, so the count is taken from the
  // table itself.
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM init_configs").getInt(), 1);
}

TEST_F(StoreTest, OldTableGainsColumnsAndKeepsItsRow) {
  fs::create_directories(base_ / "data");
  {
    // This table has five columns and lacks console_ip and cashier_id. The block closes the
    // connection before OpenStore opens the same file.
    SQLite::Database db((base_ / "data" / "data.db").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE `init_configs` (`id` integer PRIMARY KEY AUTOINCREMENT,`bound` integer,"
        "`pos_id` integer,`pos_sn` text,`proxy_address` text)");
    db.exec("INSERT INTO init_configs VALUES (1, 1, 42, 'old', 'proxy:1')");
  }
  ASSERT_TRUE(OpenStore(base_, lg_));
  auto got = GetInitConfig(Context::Background());
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->PosId, 42);
  EXPECT_EQ((*got)->ProxyAddress, "proxy:1");
  // Columns added to an existing row have to read as empty strings, not fail the read.
  EXPECT_EQ((*got)->ConsoleIp, "");
  EXPECT_EQ((*got)->CashierId, "");
}

TEST_F(StoreTest, FailuresAreErrorsNotCrashes) {
  // No store by the caller's deadline.
  auto [soon, cancel_soon] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  // No opening has been tried in this test, so the call uses up its 20 ms. The save below shares
  // the context, whose deadline is then already past, and must still report the missing store.
  auto r = GetInitConfig(soon);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrStoreNotOpen));
  EXPECT_TRUE(Is(SaveInitConfig(soon, {}).error(), ErrStoreNotOpen));
  cancel_soon();

  // `data` is a file: opening fails, and callers hear so at once, not at their deadline.
  {
    // The block closes the file before the opening. With a plain file at this path, the folder
    // `data` cannot be created.
    std::ofstream f(base_ / "data");
    f << "x";
  }
  EXPECT_FALSE(OpenStore(base_, lg_));
  auto [later, cancel_later] = WithTimeout(Context::Background(), std::chrono::minutes(5));
  // The read has five minutes but must end within 30 seconds, which shows that the failed opening
  // ended it and not the deadline. If the check fails, the future's destructor still waits for the
  // read to return.
  auto failed = std::async(std::launch::async, [&] { return GetInitConfig(later); });
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(Is(failed.get().error(), ErrStoreNotOpen));
  cancel_later();

  // A failed opening keeps the repository opened before.
  fs::path other = base_ / "other";
  fs::create_directories(other);
  ASSERT_TRUE(OpenStore(other, lg_));
  // Kept to compare identity: `data` under base_ is still a plain file, so the next opening fails
  // and must leave this same object in place.
  auto before = Repo();
  EXPECT_FALSE(OpenStore(base_, lg_));
  EXPECT_EQ(Repo(), before);
  EXPECT_TRUE(GetInitConfig(Context::Background()));

  // A caller whose deadline has passed gets the deadline error.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(0));
  // A store is open here, so the passed deadline is itself the error; without a store, the first
  // case above gave ErrStoreNotOpen.
  auto late = GetInitConfig(ctx);
  cancel();
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), ErrDeadlineExceeded));
}

// A page event right after start, before the store is open, waits for the opening.
TEST_F(StoreTest, CallersBeforeTheOpeningWaitForIt) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
  InitConfig rec;
  rec.PosId = 3;
  auto saved = std::async(std::launch::async, [&] { return SaveInitConfig(ctx, rec); });
  // The pause gives the save time to start waiting. The result does not depend on it: a save that
  // starts late finds the store open and succeeds too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(OpenStore(base_, lg_));
  auto st = saved.get();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ((*GetInitConfig(ctx))->PosId, 3);
  cancel();
}

TEST_F(StoreTest, AnEmptyFileIsLoggedAndBecomesANewStore) {
  fs::create_directories(base_ / "data");
  // The temporary stream creates the file with no content and closes it at the end of the
  // statement.
  std::ofstream(base_ / "data" / "data.db").flush();
  ASSERT_TRUE(OpenStore(base_, lg_));
  EXPECT_TRUE(lg_.Contains("data.db is empty (0 bytes)"));
  EXPECT_TRUE(*GetInitConfig(Context::Background()) == std::nullopt);
}

// The store holds the station's binding: the file is its owner's alone.
TEST_F(StoreTest, ANewFileIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 no permission bits are taken away, so 0600 has to come from the store
  // itself. The umask belongs to the whole process, so it is put back before an assertion can
  // leave the test.
  mode_t old = ::umask(0);
  auto st = OpenStore(base_, lg_);
  ::umask(old);
  ASSERT_TRUE(st);
  // A file that the opening has just created must not be reported as one found empty.
  EXPECT_FALSE(lg_.Contains("empty"));
  struct stat info {};
  ASSERT_EQ(::stat((base_ / "data" / "data.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Another program's exclusive transaction on data.db, as long as it lives or until Release.
class Locker {
 public:
  // The file must exist, as the flags do not ask for its creation. BEGIN EXCLUSIVE takes the lock
  // at once, where a plain BEGIN would wait for the first statement. Closing the connection
  // without COMMIT rolls back and also frees the lock.
  explicit Locker(const fs::path& db) : db_(db.string(), SQLite::OPEN_READWRITE) {
    db_.exec("BEGIN EXCLUSIVE");
  }
  void Release() { db_.exec("COMMIT"); }

 private:
  SQLite::Database db_;
};

TEST_F(StoreTest, AnOpeningWaitsForALockToGo) {
  ASSERT_TRUE(OpenStore(base_, lg_));
  // The first opening creates the database that Locker needs; clearing the repository lets the
  // second one be the opening under test.
  SetRepo(nullptr);
  Locker lock(base_ / "data" / "data.db");
  auto released = std::async(std::launch::async, [&] {
    // The release runs on its own thread because OpenStore blocks this one while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock.Release();
  });
  auto st = OpenStore(base_, lg_);
  ASSERT_TRUE(st) << st.error().Text();
  // Rethrows an exception from the COMMIT, which would otherwise be lost with the future.
  released.get();
  EXPECT_TRUE(GetInitConfig(Context::Background()));
}

// A store still locked when the opening gives up is opened again by the next caller.
TEST_F(StoreTest, AStoreLockedAtItsOpeningIsOpenedAgainWhenAsked) {
  ASSERT_TRUE(OpenStore(base_, lg_));
  SetRepo(nullptr);
  auto lock = std::make_unique<Locker>(base_ / "data" / "data.db");
  const auto wait = kOpenLockWait;
  // The wait is a global that openings read. 50 ms makes them give up soon; the old value is put
  // back below.
  kOpenLockWait = std::chrono::milliseconds(50);
  auto st = OpenStore(base_, lg_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("database is locked"), std::string::npos) << st.error().Text();
  // Still locked: the caller's own opening fails too.
  auto [soon, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  // The 100 ms deadline leaves room for one 50 ms lock wait, so the reader's own attempt can fail
  // and be logged before time runs out.
  auto r = GetInitConfig(soon);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrStoreNotOpen));
  EXPECT_TRUE(lg_.Contains("store still not open: "));

  // Destroying the Locker closes its connection and so ends the transaction. The next read then
  // has to open the store without another OpenStore call from the test.
  lock.reset();
  auto rec = GetInitConfig(Context::Background());
  kOpenLockWait = wait;
  ASSERT_TRUE(rec) << rec.error().Text();
  EXPECT_NE(Repo(), nullptr);
}

TEST(ClientIDTest, EmptyUntilSet) {
  EXPECT_EQ(ClientID(), "");
  SetClientID("c-1");
  EXPECT_EQ(ClientID(), "c-1");
  // The identifier is shared by the process, so it is emptied again for tests that run later.
  SetClientID("");
}

}  // namespace
}  // namespace pos::core::data
