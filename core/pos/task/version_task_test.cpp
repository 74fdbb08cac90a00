/*
 * Runs complete release checks over a temporary program folder, with set replies in place of the
 * proxy service and, in most tests, an updater start that is only recorded. Updater starts happen
 * on tasks, so the tests either poll for them or destroy the check, which joins its tasks and
 * makes the count final. One test starts a real substitute program, and the last two cover the
 * delay setting and the decoder alone.
 */
#include "core/pos/task/version_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/base/log/memory_logger.h"
#include "pkg/utils/run_updater.h"
#include "pkg/utils/version_digest.h"
#include "platform/env_test_support.h"
#include "platform/process_table.h"

namespace pos::core::task {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives an empty text for a file that does not exist, so callers can poll for a file that is still
// to be written.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sleeps at most 3000 times 10 ms, about 30 seconds in all. The condition is evaluated once more
// at the end, so it should stay true once it has become true.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  return cond();
}

// A worker stand-in: a program folder, a proxy link that answers the version request with
// `reply`, and an updater start that is only counted.
class VersionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name and is emptied first, so leftovers of an earlier run
    // cannot affect the result.
    dir_ = fs::temp_directory_path() /
           ("version-check-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    check_ = std::make_unique<ReleaseCheck>(CheckDeps{
        [this]() -> Result<std::string> { return dir_.string(); },
        [this](const Context&, uint32_t type, std::string_view payload) -> Result<std::string> {
          // Counts the requests in progress and keeps the highest count; two checks that
          // overlapped here would record 2.
          int now = ++in_flight_;
          max_in_flight_ = std::max(max_in_flight_.load(), now);
          std::this_thread::sleep_for(send_delay_);
          while (hold_sends_) std::this_thread::sleep_for(1ms);
          --in_flight_;
          // The records are guarded because requests and updater starts can come from other
          // threads than the test's.
          std::lock_guard lk(mu_);
          types_.push_back(type);
          payloads_.emplace_back(payload);
          return reply_;
        },
        [this](const std::string& exec_dir) -> Status {
          // Called from a task of the release check, not from the test's own thread.
          std::lock_guard lk(mu_);
          started_.push_back(exec_dir);
          return {};
        },
    });
  }
  void TearDown() override {
    // The check goes first: its tasks use the folder and the members below, and joining them
    // ensures that none still runs when the folder is removed.
    check_.reset();
    fs::remove_all(dir_);
  }
  size_t Started() {
    std::lock_guard lk(mu_);
    return started_.size();
  }

  fs::path dir_;
  log::MemoryLogger lg_;
  std::unique_ptr<ReleaseCheck> check_;
  std::mutex mu_;
  // The tests set it only while no check is running.
  Result<std::string> reply_;
  std::vector<uint32_t> types_;
  std::vector<std::string> payloads_;
  std::vector<std::string> started_;
  std::chrono::milliseconds send_delay_{0};
  std::atomic<bool> hold_sends_{false};  // a request waits while set
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

TEST_F(VersionCheck, WritesSettingsFileAndStartsUpdaterOnDigestMismatch) {
  // Fills every field of the record. Of these, the download address of the program, the client id
  // and the hash do not appear in the settings file.
  reply_ = std::string(
      R"({"version_number":"2.5.0.1","version_hash":"0123456789abcdef0123456789abcdef",)"
      R"("file_down_url":"http://files.example.test/pos.zip","xml_down_url":"http://files.example.test/pos.xml",)"
      R"("client_id":"c-1","update_type":1})");
  check_->CheckVersionUpdate(lg_);
  ASSERT_EQ(types_, std::vector<uint32_t>{0xa0002010});
  EXPECT_EQ(payloads_[0], "");
  std::string loc = dir_.string() + "/pos";
  std::replace(loc.begin(), loc.end(), '/', '\\');
  // The expected bytes are spelled out in full, with CR LF line ends and a blank line after each
  // section. The name's last character is two bytes because the file is written in GBK, not in
  // UTF-8.
  const std::string expected =
      std::string("[UPDATER]\r\n") + "language=Chinese_Simplified\r\n" + "runmode=full\r\n" +
      "selfupdate=" + std::string(selfUpdateUrl) +
      "\r\n\r\n[UPDATEINFO]\r\nurl=http://files.example.test/pos.xml\r\n"
      "servertimeout=10000\r\n\r\n[APPLICATION]\r\nname=Corvanepos\xb6\xcb\r\n"
      "version=2.5.0.1\r\nlocation=" +
      loc +
      "\r\n\r\n[CONNECTION]\r\ncheckconnection=false\r\n\r\n[PROXY]\r\n"
      "type=autodetect\r\n\r\n";
  EXPECT_EQ(Read(dir_ / "update/updater.ini"), expected);
  // No `version` file: the local digest is empty and differs.
  ASSERT_TRUE(Eventually([&] { return Started() == 1; }));
  // The updater start is given the program folder itself, not its update subfolder.
  EXPECT_EQ(started_[0], dir_.string());
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: updater.ini created successfully, version: 2.5.0.1, hash: "
                   "0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(lg_.Contains(
      "checkVersionUpdate: new version available, current: , new: 2.5.0.1, starting updater"));
}

TEST_F(VersionCheck, EqualDigestRewritesFileWithoutStartingUpdater) {
  // The local digest is the MD5 of this file's content, so the hash computed below from the same
  // text counts as the installed release.
  std::ofstream(dir_ / "version", std::ios::binary) << "2.5.0.1";
  const std::string hash = utils::Md5Hex("2.5.0.1");
  reply_ = std::string(R"({"Version_Number":"2.5.0.1","VERSION_HASH":")" + hash +
                       R"(","update_type":2})");
  fs::create_directories(dir_ / "update");
  std::ofstream(dir_ / "update/updater.ini") << "old";
  check_->CheckVersionUpdate(lg_);
  // An update type of 2 gives the hidden mode, and the old content of the file is gone although no
  // update is due.
  EXPECT_NE(Read(dir_ / "update/updater.ini").find("runmode=hidden\r\n"), std::string::npos);
  EXPECT_NE(Read(dir_ / "update/updater.ini").find("\r\nurl=\r\n"), std::string::npos);

  // Upper-case hexadecimal never equals the local digest.
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Carries the hash alone, so the number and the update type must come from the first reply.
  reply_ = std::string(R"({"version_hash":")" + upper + R"("})");
  check_->CheckVersionUpdate(lg_);
  ASSERT_TRUE(Eventually([&] { return Started() == 1; }));
  // A key that the later reply lacks kept the earlier value.
  EXPECT_EQ(check_->VersionInfo().VersionNumber, "2.5.0.1");
  EXPECT_EQ(check_->VersionInfo().UpdateType, 2);
  // Without this join, a wrong start by the first check could still be on its way when the count
  // is read.
  check_.reset();            // joins every start that either check began
  EXPECT_EQ(Started(), 1u);  // only the second check started it
}

TEST_F(VersionCheck, FailuresAreLoggedAndEndTheCheck) {
  // The first reply fails as a request; the others arrive but fail in decoding: no JSON, a null,
  // and a text where a number is needed.
  struct Case {
    Result<std::string> reply;
    const char* log;
  } cases[] = {
      {Fail("client not found"),
       "checkVersionUpdate: failed to send check version info req: client not found"},
      {std::string("not json"), "checkVersionUpdate: failed to unmarshal version map: "},
      {std::string("null"), "checkVersionUpdate: failed to unmarshal version map: "},
      {std::string(R"({"update_type":"1"})"),
       "checkVersionUpdate: failed to unmarshal version map: "},
  };
  for (const auto& c : cases) {
    reply_ = c.reply;
    check_->CheckVersionUpdate(lg_);
    EXPECT_TRUE(lg_.Contains(c.log)) << c.log;
  }
  // Each failure comes before the write, so not even an empty settings file may exist.
  EXPECT_FALSE(fs::exists(dir_ / "update/updater.ini"));
  EXPECT_EQ(Started(), 0u);

  // A folder outside GBK fails the write before the digest is compared.
  ReleaseCheck outside_gbk(CheckDeps{
      [] { return Result<std::string>(std::string("/tmp/\xF0\x9F\x98\x80")); },
      [](const Context&, uint32_t, std::string_view) { return Result<std::string>("{}"); },
      [this](const std::string&) {
        std::lock_guard lk(mu_);
        started_.push_back("x");
        return Status{};
      }});
  // An empty object is a valid reply, so the check gets past decoding and fails on the folder's
  // character, which GBK cannot express.
  outside_gbk.CheckVersionUpdate(lg_);
  EXPECT_TRUE(lg_.Contains(
      "checkVersionUpdate: failed to create updater config: failed to convert to gb2312: "));
  EXPECT_EQ(Started(), 0u);
  std::error_code ec;
  // Clears what the check may have left under the shared temporary folder; with an error code, a
  // failure does not throw.
  fs::remove_all("/tmp/\xF0\x9F\x98\x80", ec);
}

// The updater reads updater.ini as profile strings: a line break in a value, or a value that
// opens three double quotes, would be read as more keys and sections or swallow them. Such a
// release is refused whole and not kept.
TEST_F(VersionCheck, AValueTheUpdaterWouldNotReadBackIsRefused) {
  fs::create_directories(dir_ / "update");
  // Known content in place beforehand shows that a refused release does not touch the file.
  std::ofstream(dir_ / "update/updater.ini", std::ios::binary) << "before";
  // In order: a break that would add a section, a lone line feed, a trailing carriage return,
  // triple quotes at a value's start, and a value wholly in double quotes. The first three are
  // refused for their line breaks, the other two by the settings file's writer.
  for (const char* reply : {
           R"({"xml_down_url":"http://h/pos.xml\r\n[UPDATER]\r\nrunmode=full","version_hash":"x"})",
           R"({"version_number":"2.5\n.0","version_hash":"x"})",
           R"({"xml_down_url":"http://h/pos.xml\r","version_hash":"x"})",
           R"({"xml_down_url":"\"\"\"http://h/pos.xml","version_number":"2.5.0.0\"\"\"",)"
           R"("version_hash":"x"})",
           R"({"version_number":"\"2.5.0.0\"","version_hash":"x"})",
       }) {
    SCOPED_TRACE(reply);
    reply_ = std::string(reply);
    check_->CheckVersionUpdate(lg_);
    EXPECT_EQ(Read(dir_ / "update/updater.ini"), "before");
    // No release was accepted before, so a kept value would show up here as a text that is not
    // empty.
    EXPECT_EQ(check_->VersionInfo().XmlDownUrl, "");
    EXPECT_EQ(check_->VersionInfo().VersionNumber, "");
  }
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: failed to create updater config: the value of url "
                   "holds a line break: refused"));
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: failed to create updater config: the value of "
                   "version holds a line break: refused"));
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: failed to create updater config: the value of url: it "
                   "starts with \"\"\": the updater would not read it back, refused"));
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: failed to create updater config: the value of version: "
                   "it is in double quotes: the updater would not read it back, refused"));

  // The next release without those keys writes them empty.
  reply_ = std::string(R"({"version_hash":"x"})");
  // The digest x differs from that of the absent version file, so this accepted release also
  // starts the updater.
  check_->CheckVersionUpdate(lg_);
  EXPECT_NE(Read(dir_ / "update/updater.ini").find("\r\nurl=\r\n"), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return Started() == 1; }));
  check_.reset();  // joins every start, the refused checks' too had they begun one
  EXPECT_EQ(Started(), 1u);
}

// The settings file cannot be written (its name is taken by a folder): logged, and no updater
// starts, which the check's own end shows once its tasks are joined.
TEST_F(VersionCheck, AFailedWriteOfTheSettingsFileStartsNoUpdater) {
  // The folder has an entry inside, so it cannot be removed as an empty one; the last check shows
  // that it was left alone.
  fs::create_directories(dir_ / "update/updater.ini/taken");
  reply_ = std::string(R"({"version_number":"2.5.0.0","version_hash":"x"})");
  check_->CheckVersionUpdate(lg_);
  EXPECT_TRUE(lg_.Contains(
      "checkVersionUpdate: failed to create updater config: failed to write updater.ini: "));
  EXPECT_FALSE(
      lg_.Contains("checkVersionUpdate: updater.ini created successfully, version: 2.5.0.0"));
  // Joins the tasks first, so a count of zero is final and not just early.
  check_.reset();
  EXPECT_EQ(Started(), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "update/updater.ini/taken"));
}

TEST_F(VersionCheck, ChecksNeverOverlap) {
  reply_ = std::string(R"({"version_hash":"x"})");
  // Keeps each request open long enough for the other threads to meet it if checks could overlap.
  send_delay_ = 50ms;
  {
    // The threads are joined at the end of this block, so the counts below are read after all four
    // checks.
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { check_->CheckVersionUpdate(lg_); });
  }
  EXPECT_EQ(max_in_flight_.load(), 1);
  // Waiting checks are run later, not dropped: four calls make four requests.
  EXPECT_EQ(types_.size(), 4u);
  // Nothing writes a version file between the checks, so each of the four finds a difference and
  // starts the updater.
  ASSERT_TRUE(Eventually([&] { return Started() == 4; }));
}

TEST_F(VersionCheck, StartVersionTaskRunsOnceAfterItsDelay) {
  reply_ = std::string(R"({"version_hash":"x"})");
  // The first check holds its request until the later calls have been made, so that a task they
  // started would have begun by the time the first check is over.
  hold_sends_ = true;
  check_->StartVersionTaskAfter(lg_, 20ms);
  // One request in flight means that the delay is over and the first check is now held inside its
  // request.
  ASSERT_TRUE(Eventually([&] { return in_flight_ == 1; }));
  // With no delay, a second task would send its request soon; the call must do nothing because the
  // first one has been used up.
  check_->StartVersionTaskAfter(lg_, 0ms);
  check_->StartVersionTask(lg_);
  hold_sends_ = false;
  ASSERT_TRUE(Eventually([&] { return Started() == 1; }));
  check_.reset();  // joins every task started
  EXPECT_EQ(types_.size(), 1u);
  EXPECT_EQ(Started(), 1u);
}

TEST_F(VersionCheck, MismatchStartsTheUpdaterProgramEqualDigestDoesNot) {
  // The process table is searched by this name, so it must not match any other running program.
  constexpr const char* kTestUpdater = "Brelvo-task-test";  // this test's own name
  fs::create_directories(dir_ / "update");
  fs::copy_file(FAKE_UPDATER, dir_ / "update" / kTestUpdater);
  // Uses the real updater start with the test's program name; the dependencies are copied into
  // both checks below.
  CheckDeps deps{[this]() -> Result<std::string> { return dir_.string(); },
                 [this](const Context&, uint32_t, std::string_view) { return reply_; },
                 [kTestUpdater](const std::string& exec_dir) {
                   return utils::RunUpdaterIn(exec_dir, kTestUpdater);
                 }};
  std::ofstream(dir_ / "version", std::ios::binary) << "2.4.19.7";
  const fs::path note = dir_ / "update/started.txt";

  reply_ = std::string(R"({"version_number":"2.4.19.7","version_hash":")" +
                       utils::Md5Hex("2.4.19.7") + R"("})");
  {
    ReleaseCheck equal(deps);
    equal.CheckVersionUpdate(lg_);
  }  // its updater start, had it begun one, has spawned the program by now
  EXPECT_TRUE(platform::FindProcessesByName(kTestUpdater).empty());

  reply_ = std::string(
      R"({"version_number":"2.5.0.0","version_hash":"ffffffffffffffffffffffffffffffff"})");
  ReleaseCheck check(deps);
  check.CheckVersionUpdate(lg_);
  // Waits for the line break and not just for the file, which can exist before its line is
  // complete.
  ASSERT_TRUE(Eventually([&] { return Read(note).find('\n') != std::string::npos; }));
  // The program is started without arguments and with the update folder as its working folder.
  EXPECT_EQ(Read(note), "args=0 cwd=" + fs::canonical(dir_ / "update").string() + "\n");
  // The substitute is still running at this point; it is ended here so that it does not outlive
  // the test.
  EXPECT_TRUE(utils::killProcess(kTestUpdater));
}

TEST(FirstCheckDelay, TheVariableCanOnlyShortenIt) {
  using std::chrono::milliseconds;
  struct Case {
    const char* value;  // null: not set
    milliseconds want;
  };
  // Only a whole number of milliseconds from 0 up to the default counts: 500 gives 500 ms, while
  // 60000, -1, 5s and an empty text leave the 10 seconds.
  for (const Case& c :
       {Case{nullptr, kFirstCheckDelay}, Case{"500", milliseconds(500)}, Case{"0", milliseconds(0)},
        Case{"10000", kFirstCheckDelay}, Case{"60000", kFirstCheckDelay},
        Case{"-1", kFirstCheckDelay}, Case{"5s", kFirstCheckDelay}, Case{"", kFirstCheckDelay}}) {
    platform::EnvGuard env;
    if (c.value != nullptr) {
      env.Set("POS_FIRST_CHECK_DELAY_MS", c.value);
    } else {
      env.Unset("POS_FIRST_CHECK_DELAY_MS");
    }
    EXPECT_EQ(FirstCheckDelay(), c.want) << (c.value ? c.value : "(not set)");
  }
}

TEST(DecodeInfoVersion, LenientKeys) {
  InfoVersion v;
  v.ClientID = "kept";
  // The upper-case key matches, the unknown key is ignored whatever its type, and the null leaves
  // the client id as it was.
  ASSERT_TRUE(DecodeInfoVersion(
      R"({"XML_DOWN_URL":"u;1","unknown":[1,2],"update_type":1,"client_id":null})", v));
  EXPECT_EQ(v.XmlDownUrl, "u;1");
  EXPECT_EQ(v.UpdateType, 1);
  EXPECT_EQ(v.ClientID, "kept");
  InfoVersion before = v;
  // The URL is valid by itself, but the number of the wrong type refuses the whole reply.
  EXPECT_FALSE(DecodeInfoVersion(R"({"version_number":5,"xml_down_url":"changed"})", v));
  EXPECT_EQ(v.XmlDownUrl, before.XmlDownUrl);  // unchanged on failure
  // An array is valid JSON but not an object, and an empty text is not JSON at all; both are
  // refused.
  EXPECT_FALSE(DecodeInfoVersion("[]", v));
  EXPECT_FALSE(DecodeInfoVersion("", v));
}

}  // namespace
}  // namespace pos::core::task
