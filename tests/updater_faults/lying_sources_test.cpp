// Brelvo from an installed program folder against sources that end before or after the size
// measured for them: a local-path file cut while it is read by a download or copied by a copy
// action (the cut made at a pause of the platform layer's fault seam, so that it always falls in
// the middle), and an FTP server (pyftpdlib) whose SIZE understates its files. None of them is
// installed: the run fails with both figures in its log and the application stays release 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/socket_owner.h"
#include "tests/installed_folder.h"
#include "tests/updater_faults/release_run.h"
#include "tools/update-peers/peers.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::uintmax_t kWhole = 4 << 20;
constexpr std::uintmax_t kCut = 1 << 20;

class LyingSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installed_ = new InstalledFolder("lying-sources"); }
  static void TearDownTestSuite() {
    delete installed_;
    installed_ = nullptr;
  }
  void SetUp() override {
    root_ = installed_->Dir() / "work";
    fs::remove_all(root_);
    fs::create_directories(root_);
  }

  std::unique_ptr<ReleaseRun> NewRun(const std::string& tag) const {
    auto run = std::make_unique<ReleaseRun>(
        *installed_, root_ / tag, "Lying" + std::to_string(platform::SelfPid()) + tag,
        "lying-" + std::to_string(platform::SelfPid()) + "-" + tag);
    WriteFile(run->App() / "shop", "#!/bin/sh\nexit 0\n", 0755);
    WriteFile(run->App() / "big.bin", "release 1");
    run->WriteSettings();
    return run;
  }

  // The release: big.bin downloaded from `from` and copied into the application folder.
  static std::string Download(const std::string& from, const ReleaseRun& run) {
    return "<FILE name=\"big\"><ACTION type=\"download\"><LOCATION>" + from +
           "</LOCATION><DESTINATION>big.bin</DESTINATION></ACTION><ACTION type=\"copy\">"
           "<OLDLOCATION>%updatertemproot%big.bin</OLDLOCATION><NEWLOCATION>" +
           (run.App() / "big.bin").string() +
           "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
  }

  static InstalledFolder* installed_;
  fs::path root_;
};

InstalledFolder* LyingSources::installed_ = nullptr;

// The source is cut to a quarter once its first bytes are on the way: the download's first
// write of its part, the copy's first block.
TEST_F(LyingSources, ALocalSourceCutWhileItIsReadOrCopiedIsNotInstalled) {
  if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  struct Case {
    const char* what;
    const char* call;     // the call at which the run pauses
    const char* path;     // on a path holding this
    const char* figures;  // what the log says
  };
  for (const Case& c : {Case{"download", "write", ".part",
                             "ends with 1048576 bytes, the size measured for it is "
                             "4194304"},
                        Case{"copy", "copy", "big.bin", "1048576 bytes copied of 4194304"}}) {
    SCOPED_TRACE(c.what);
    auto run = NewRun(c.what);
    const fs::path source = run->Folder() / "share/big.bin";
    WriteFile(source, std::string(kWhole, 'n'));
    const std::string files = std::string(c.what) == "download"
                                  ? Download(source.string(), *run)
                                  : "<FILE name=\"big\"><ACTION type=\"copy\"><OLDLOCATION>" +
                                        source.string() + "</OLDLOCATION><NEWLOCATION>" +
                                        (run->App() / "big.bin").string() +
                                        "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
    run->Offer("2.0", files);
    const Tree before = run->AppTree();
    const fs::path go = run->Folder() / "go";
    const pid_t pid =
        run->Start({{"CORVANE_FAULT_ROOTS", run->App().string() + ":" + run->State().string()},
                    {"CORVANE_FAULT_CALL", c.call},
                    {"CORVANE_FAULT_PATH", c.path},
                    {"CORVANE_FAULT_AT", "1"},
                    {"CORVANE_FAULT_ERROR", "PAUSE"},
                    {"CORVANE_FAULT_PAUSE", go.string()}});
    bool reached = false;
    for (int i = 0; i < 3000 && !(reached = fs::exists(go.string() + ".reached")); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (reached) fs::resize_file(source, kCut);
    WriteFile(go, "");
    auto end = platform::WaitFor(pid, 60s);
    if (!end || !*end) (void)platform::Kill(pid, platform::Signal::kKill);
    ASSERT_TRUE(reached) << run->Log();
    ASSERT_TRUE(end && *end && (*end)->Exited(0)) << run->Log();
    const std::string log = run->Log();
    EXPECT_THAT(log, HasSubstr(c.figures));
    EXPECT_FALSE(run->Records("2.0")) << log;
    EXPECT_EQ(TreeDifference(before, run->AppTree()), "") << log;
  }
}

// 50 runs of a release whose one file an FTP server (sending with sendfile, its default)
// announces 1000 bytes short: every run reads the whole file, fails and installs nothing.
TEST_F(LyingSources, AnFtpListingThatUnderstatesTheSizeNeverInstallsACutFile) {
  const fs::path served = root_ / "ftp";
  const std::uintmax_t size = kWhole + 12345;
  WriteFile(served / "big.bin", std::string(size, 'f'));
  updatepeers::FtpPeer ftp(served.string(), "upd", "ftp-pass", 1000);
  const std::string url = "ftp://upd:ftp-pass@127.0.0.1:" + std::to_string(ftp.Port()) + "/big.bin";
  const std::string why = "ends with " + std::to_string(size) +
                          " bytes, the size measured for it is " + std::to_string(size - 1000);
  for (int n = 0; n < 50; ++n) {
    SCOPED_TRACE(n);
    auto run = NewRun("ftp-" + std::to_string(n));
    run->Offer("2.0", Download(url, *run));
    const Tree before = run->AppTree();
    ASSERT_TRUE(run->Run().Exited(0)) << run->Log();
    const std::string log = run->Log();
    ASSERT_FALSE(run->Records("2.0")) << log;
    ASSERT_EQ(TreeDifference(before, run->AppTree()), "") << log;
    ASSERT_THAT(log, HasSubstr(why));
    fs::remove_all(run->Folder());
  }
}

}  // namespace
}  // namespace corvane::testing
