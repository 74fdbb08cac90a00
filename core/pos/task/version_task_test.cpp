#include "core/pos/task/version_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/log/memory_logger.h"
#include "pkg/utils/run_updater.h"
#include "pkg/utils/version_digest.h"
#include "platform/env_test_support.h"
#include "platform/process_table.h"

namespace pos::core::task {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  return cond();
}

// A worker stand-in: a program folder, a proxy link that answers the version request with
// `reply`, and an updater start that is only counted.
class VersionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("version-check-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SetCheckDeps(CheckDeps{
        [this]() -> Result<std::string> { return dir_.string(); },
        [this](const Context&, uint32_t type, std::string_view payload) -> Result<std::string> {
          int now = ++in_flight_;
          max_in_flight_ = std::max(max_in_flight_.load(), now);
          std::this_thread::sleep_for(send_delay_);
          --in_flight_;
          std::lock_guard lk(mu_);
          types_.push_back(type);
          payloads_.emplace_back(payload);
          return reply_;
        },
        [this](const std::string& exec_dir) -> Status {
          std::lock_guard lk(mu_);
          started_.push_back(exec_dir);
          return {};
        },
    });
  }
  void TearDown() override {
    ResetChecksForTests();
    fs::remove_all(dir_);
  }
  size_t Started() {
    std::lock_guard lk(mu_);
    return started_.size();
  }

  fs::path dir_;
  log::MemoryLogger lg_;
  std::mutex mu_;
  Result<std::string> reply_;
  std::vector<uint32_t> types_;
  std::vector<std::string> payloads_;
  std::vector<std::string> started_;
  std::chrono::milliseconds send_delay_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

TEST_F(VersionCheck, WritesSettingsFileAndStartsUpdaterOnDigestMismatch) {
  reply_ = std::string(
      R"({"version_number":"2.5.0.1","version_hash":"0123456789abcdef0123456789abcdef",)"
      R"("file_down_url":"http://files.example.test/pos.zip","xml_down_url":"http://files.example.test/pos.xml",)"
      R"("client_id":"c-1","update_type":1})");
  CheckVersionUpdate(lg_);
  ASSERT_EQ(types_, std::vector<uint32_t>{0xa0002010});
  EXPECT_EQ(payloads_[0], "");
  std::string loc = dir_.string() + "/pos";
  std::replace(loc.begin(), loc.end(), '/', '\\');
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
  EXPECT_EQ(started_[0], dir_.string());
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: updater.ini created successfully, version: 2.5.0.1, hash: "
                   "0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(lg_.Contains(
      "checkVersionUpdate: new version available, current: , new: 2.5.0.1, starting updater"));
}

TEST_F(VersionCheck, EqualDigestRewritesFileWithoutStartingUpdater) {
  std::ofstream(dir_ / "version", std::ios::binary) << "2.5.0.1";
  const std::string hash = utils::Md5Hex("2.5.0.1");
  reply_ = std::string(R"({"Version_Number":"2.5.0.1","VERSION_HASH":")" + hash +
                       R"(","update_type":2})");
  fs::create_directories(dir_ / "update");
  std::ofstream(dir_ / "update/updater.ini") << "old";
  CheckVersionUpdate(lg_);
  EXPECT_NE(Read(dir_ / "update/updater.ini").find("runmode=hidden\r\n"), std::string::npos);
  EXPECT_NE(Read(dir_ / "update/updater.ini").find("\r\nurl=\r\n"), std::string::npos);

  // Upper-case hexadecimal never equals the local digest.
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  reply_ = std::string(R"({"version_hash":")" + upper + R"("})");
  CheckVersionUpdate(lg_);
  ASSERT_TRUE(Eventually([&] { return Started() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Started(), 1u);  // only the second check started it
  // A key that the later reply lacks kept the earlier value.
  EXPECT_EQ(VersionInfo().VersionNumber, "2.5.0.1");
  EXPECT_EQ(VersionInfo().UpdateType, 2);
}

TEST_F(VersionCheck, FailuresAreLoggedAndEndTheCheck) {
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
    CheckVersionUpdate(lg_);
    EXPECT_TRUE(lg_.Contains(c.log)) << c.log;
  }
  EXPECT_FALSE(fs::exists(dir_ / "update/updater.ini"));
  EXPECT_EQ(Started(), 0u);

  // A folder outside GBK fails the write before the digest is compared.
  SetCheckDeps(CheckDeps{
      [] { return Result<std::string>(std::string("/tmp/\xF0\x9F\x98\x80")); },
      [](const Context&, uint32_t, std::string_view) { return Result<std::string>("{}"); },
      [this](const std::string&) {
        std::lock_guard lk(mu_);
        started_.push_back("x");
        return Status{};
      }});
  CheckVersionUpdate(lg_);
  EXPECT_TRUE(lg_.Contains(
      "checkVersionUpdate: failed to create updater config: failed to convert to gb2312: "));
  EXPECT_EQ(Started(), 0u);
  std::error_code ec;
  fs::remove_all("/tmp/\xF0\x9F\x98\x80", ec);
}

// The updater reads updater.ini as profile strings: a line break in a value would be read as more
// keys and sections. Such a release is refused whole and not kept.
TEST_F(VersionCheck, AValueWithALineBreakIsRefused) {
  fs::create_directories(dir_ / "update");
  std::ofstream(dir_ / "update/updater.ini", std::ios::binary) << "before";
  for (const char* reply : {
           R"({"xml_down_url":"http://h/pos.xml\r\n[UPDATER]\r\nrunmode=full","version_hash":"x"})",
           R"({"version_number":"2.5\n.0","version_hash":"x"})",
           R"({"xml_down_url":"http://h/pos.xml\r","version_hash":"x"})",
       }) {
    SCOPED_TRACE(reply);
    reply_ = std::string(reply);
    CheckVersionUpdate(lg_);
    EXPECT_EQ(Read(dir_ / "update/updater.ini"), "before");
    EXPECT_EQ(VersionInfo().XmlDownUrl, "");
    EXPECT_EQ(VersionInfo().VersionNumber, "");
  }
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: failed to create updater config: the value of url "
                   "holds a line break: refused"));
  EXPECT_TRUE(
      lg_.Contains("checkVersionUpdate: failed to create updater config: the value of "
                   "version holds a line break: refused"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Started(), 0u);

  // The next release without those keys writes them empty.
  reply_ = std::string(R"({"version_hash":"x"})");
  CheckVersionUpdate(lg_);
  EXPECT_NE(Read(dir_ / "update/updater.ini").find("\r\nurl=\r\n"), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return Started() == 1; }));
}

TEST_F(VersionCheck, ChecksNeverOverlap) {
  reply_ = std::string(R"({"version_hash":"x"})");
  send_delay_ = 50ms;
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { CheckVersionUpdate(lg_); });
  }
  EXPECT_EQ(max_in_flight_.load(), 1);
  EXPECT_EQ(types_.size(), 4u);
  ASSERT_TRUE(Eventually([&] { return Started() == 4; }));
}

TEST_F(VersionCheck, StartVersionTaskRunsOnceAfterItsDelay) {
  reply_ = std::string(R"({"version_hash":"x"})");
  StartVersionTaskAfter(lg_, 1s);
  StartVersionTaskAfter(lg_, 1ms);
  StartVersionTask(lg_);
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(types_.empty());  // well inside the first delay, however slow the machine
  ASSERT_TRUE(Eventually([&] { return lg_.Contains("kick off checkVersionUpdate task"); }));
  std::this_thread::sleep_for(150ms);
  std::lock_guard lk(mu_);
  EXPECT_EQ(types_.size(), 1u);
}

TEST_F(VersionCheck, MismatchStartsTheUpdaterProgramEqualDigestDoesNot) {
  constexpr const char* kTestUpdater = "Brelvo-task-test";  // this test's own name
  fs::create_directories(dir_ / "update");
  fs::copy_file(FAKE_UPDATER, dir_ / "update" / kTestUpdater);
  CheckDeps deps{[this]() -> Result<std::string> { return dir_.string(); },
                 [this](const Context&, uint32_t, std::string_view) { return reply_; },
                 [kTestUpdater](const std::string& exec_dir) {
                   return utils::RunUpdaterIn(exec_dir, kTestUpdater);
                 }};
  SetCheckDeps(deps);
  std::ofstream(dir_ / "version", std::ios::binary) << "2.4.19.7";
  const fs::path note = dir_ / "update/started.txt";

  reply_ = std::string(R"({"version_number":"2.4.19.7","version_hash":")" +
                       utils::Md5Hex("2.4.19.7") + R"("})");
  CheckVersionUpdate(lg_);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(note));
  EXPECT_TRUE(platform::FindProcessesByName(kTestUpdater).empty());

  reply_ = std::string(
      R"({"version_number":"2.5.0.0","version_hash":"ffffffffffffffffffffffffffffffff"})");
  CheckVersionUpdate(lg_);
  ASSERT_TRUE(Eventually([&] { return Read(note).find('\n') != std::string::npos; }));
  EXPECT_EQ(Read(note), "args=0 cwd=" + fs::canonical(dir_ / "update").string() + "\n");
  EXPECT_TRUE(utils::killProcess(kTestUpdater));
}

TEST(FirstCheckDelay, TheVariableCanOnlyShortenIt) {
  using std::chrono::milliseconds;
  struct Case {
    const char* value;  // null: not set
    milliseconds want;
  };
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
  ASSERT_TRUE(DecodeInfoVersion(
      R"({"XML_DOWN_URL":"u;1","unknown":[1,2],"update_type":1,"client_id":null})", v));
  EXPECT_EQ(v.XmlDownUrl, "u;1");
  EXPECT_EQ(v.UpdateType, 1);
  EXPECT_EQ(v.ClientID, "kept");
  InfoVersion before = v;
  EXPECT_FALSE(DecodeInfoVersion(R"({"version_number":5,"xml_down_url":"changed"})", v));
  EXPECT_EQ(v.XmlDownUrl, before.XmlDownUrl);  // unchanged on failure
  EXPECT_FALSE(DecodeInfoVersion("[]", v));
  EXPECT_FALSE(DecodeInfoVersion("", v));
}

}  // namespace
}  // namespace pos::core::task
