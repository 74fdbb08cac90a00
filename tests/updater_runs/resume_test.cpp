// A download cut off by a dropped connection fails the run and leaves its part in the state
// folder; the next run of the same release asks the server only for the rest, and installs the
// file whole whatever the server makes of that request.
#include <gmock/gmock.h>

#include <regex>
#include <thread>

#include "platform/process.h"
#include "tests/updater_runs/runs_fixture.h"
#include "tools/update-peers/range_peer.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using updatepeers::RangePeer;

// The part files in the folder, with their sizes.
std::map<std::string, std::uintmax_t> Parts(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> parts;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    parts[e.path().filename().string()] = e.file_size(ec);
  }
  return parts;
}

TEST_F(UpdaterRuns, ADownloadCutOffByADroppedConnectionIsResumedByTheNextRun) {
  std::string big;
  for (int i = 0; big.size() < 2 * 1024 * 1024; ++i) big += std::to_string(i) + "\n";
  Write(Served() / "big.bin", big);
  Offer(DownloadedFile("slow/big.bin", "big.bin"));
  Serve(/*slow_rate=*/128 * 1024);
  WriteSettings("hidden");
  const auto release_1 = ReadTree(App());

  // The first run: the server goes away in the middle of the file.
  const pid_t first = folder_->Start({}, "update/Brelvo");
  const fs::path downloads = UpdaterTemp() / "downloads";
  auto received = [&] {
    for (const auto& [name, size] : Parts(downloads)) {
      if (name.ends_with(".part") && size >= 256 * 1024) return true;
    }
    return false;
  };
  for (int i = 0; i < 3000 && !received(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(received()) << Log();
  nginx_.reset();
  auto end = folder_->WaitEnd(first, 60s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->Exited(0));
  EXPECT_THAT(Log(), Not(HasSubstr("TASK_INSTALL DONE")));
  EXPECT_EQ(ReadTree(App()), release_1);
  std::uintmax_t kept = 0;
  for (const auto& [name, size] : Parts(downloads)) {
    if (name.ends_with(".part")) kept = size;
  }
  ASSERT_EQ(Parts(downloads).size(), 2u) << "the part and its stamp stay";
  ASSERT_GE(kept, 256u * 1024);
  ASSERT_LT(kept, big.size());

  // The next run, from a server on another port: only the rest of the file comes.
  Serve(/*slow_rate=*/64 * 1024 * 1024);
  WriteSettings("hidden");
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  EXPECT_THAT(Log(), HasSubstr("TASK_INSTALL DONE"));
  EXPECT_TRUE(Bytes(App() / "big.bin") == big) << "the resumed file is whole";
  const std::string resumed = "GET /slow/big.bin 206 [bytes=" + std::to_string(kept) + "-]";
  EXPECT_THAT(nginx_->Requests(), ::testing::Contains(HasSubstr(resumed)));
  EXPECT_FALSE(fs::exists(downloads)) << "nothing is left once the file is whole";
}

// A first run whose answer is cut after 1 MiB of the 4 MiB file (its length and Last-Modified
// sent), then a server that answers the next run's range its own way. The first run is made once:
// each row starts from what it left (its state folders as they were after it, release 1 in the
// application folder and in the settings, no log).
class RefusedResumeRuns : public UpdaterRuns {
 protected:
  static constexpr std::size_t kSize = 4 * 1024 * 1024;
  static constexpr std::size_t kCut = 1024 * 1024;
  static constexpr std::time_t kServedTime = 1700000000;
  static constexpr const char* kKept[] = {"state", "config", "data"};

  void SetUp() override {
    UpdaterRuns::SetUp();
    // Nothing here waits for a person: the hidden mode goes on at once.
    folder_->SetEnv("BRELVO_HIDDEN_WAIT_MS", "0");
    release_1_ = ReadTree(App());
    peer_ = std::make_unique<RangePeer>(Served().string());
    ServeBig(Pattern(kSize, 1), kServedTime);
    Offer(DownloadedFile("big.bin", "big.bin"));
    WriteSettings("hidden", peer_->Base());
  }

  // Serves `bytes` as big.bin with the time `when`.
  void ServeBig(const std::string& bytes, std::time_t when) {
    served_ = bytes;
    Write(Served() / "big.bin", bytes);
    fs::last_write_time(Served() / "big.bin", std::chrono::file_clock::from_sys(
                                                  std::chrono::system_clock::from_time_t(when)));
  }

  // Never a file that is not the one served: release 1 as it was, or release 2 with big.bin whole.
  void ExpectNoSplicedFile() const {
    auto tree = ReadTree(App());
    if (tree.count("big.bin") == 0) {
      EXPECT_EQ(tree, release_1_);
    } else {
      EXPECT_TRUE(tree["big.bin"] == served_) << "big.bin is not the served file";
    }
  }

  // The first run: the answer is cut, release 1 stays, the part stays with its stamp; what it left
  // is kept for StartFromTheCut.
  void CutFirstRun() {
    peer_->CutAnswers(1, kCut);
    ASSERT_TRUE(Brelvo().status.Exited(0));
    EXPECT_THAT(Log(), Not(HasSubstr("TASK_INSTALL DONE")));
    ExpectNoSplicedFile();
    const auto parts = Parts(UpdaterTemp() / "downloads");
    ASSERT_EQ(parts.size(), 2u) << "the part and its stamp stay";
    for (const auto& [name, size] : parts) {
      if (name.ends_with(".part")) {
        ASSERT_EQ(size, kCut);
      }
    }
    ASSERT_TRUE(HasStamp());
    settings_ = Bytes(Update() / "updater.ini");
    fs::create_directories(Dir() / "cut");
    for (const char* sub : kKept)
      fs::copy(Dir() / sub, Dir() / "cut" / sub, fs::copy_options::recursive);
  }

  // Back to the end of the first run, with big.bin served as it was then.
  void StartFromTheCut() {
    for (const char* sub : kKept) {
      fs::remove_all(Dir() / sub);
      fs::copy(Dir() / "cut" / sub, Dir() / sub, fs::copy_options::recursive);
    }
    fs::remove(App() / "big.bin");
    Write(Update() / "updater.ini", settings_);
    fs::remove(Update() / ("sections_" + name_ + ".xml"));
    fs::remove(Update() / (name_ + "_Updater.log"));
    ServeBig(Pattern(kSize, 1), kServedTime);
  }

  // The part's stamp, when one is there.
  bool HasStamp() const {
    for (const auto& [name, size] : Parts(UpdaterTemp() / "downloads")) {
      if (name.ends_with(".rsm")) return true;
    }
    return false;
  }

  void ExpectInstalled() const {
    EXPECT_THAT(Log(), HasSubstr("TASK_INSTALL DONE"));
    ExpectNoSplicedFile();
    EXPECT_TRUE(Bytes(App() / "big.bin") == served_) << "release 2's file, whole";
    EXPECT_THAT(Bytes(Update() / "updater.ini"), HasSubstr("VERSION=2.0.0.0"));
  }

  // The requests since the `from`th that asked for a range.
  std::vector<std::string> RangesAsked(std::size_t from) const {
    std::vector<std::string> ranged;
    const auto requests = peer_->Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].find("[bytes=") != std::string::npos) ranged.push_back(requests[i]);
    }
    return ranged;
  }

  static std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (char& c : s) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    return s;
  }

  std::unique_ptr<RangePeer> peer_;
  std::map<std::string, std::string> release_1_;
  std::string served_;
  std::string settings_;  // updater.ini after the first run
};

TEST_F(RefusedResumeRuns, TheNextRunInstallsTheFileWholeWhateverTheServerAnswersToTheRange) {
  ASSERT_NO_FATAL_FAILURE(CutFirstRun());
  const std::string range = "[bytes=" + std::to_string(kCut) + "-]";
  struct Case {
    const char* row;
    RangePeer::Ranges ranges;
    bool changed;           // big.bin is replaced, with a new time, after the first run
    const char* requested;  // the status of the answer to the range; "" when none is asked
    const char* logged;
  };
  for (const Case& c : {
           Case{"honours", RangePeer::Ranges::kHonoured, false, "206", "resumed at byte 1048576"},
           Case{"ignores", RangePeer::Ranges::kIgnored, false, "200",
                "with the whole file (status 200)"},
           Case{"unsatisfiable", RangePeer::Ranges::kUnsatisfiable, false, "416", "(status 416)"},
           Case{"from-start", RangePeer::Ranges::kFromStart, false, "206",
                "(status 206, Content-Range from byte 0 of 4194304)"},
           Case{"other-total", RangePeer::Ranges::kOtherTotal, false, "206",
                "(status 206, Content-Range from byte 1048576 of 4194305)"},
           Case{"changed", RangePeer::Ranges::kHonoured, true, "", "FileSize= 4195304"},
       }) {
    SCOPED_TRACE(c.row);
    StartFromTheCut();
    if (c.changed) ServeBig(Pattern(kSize + 1000, 2), kServedTime + 3600);
    peer_->SetRanges(c.ranges);
    const std::size_t before = peer_->Requests().size();
    EXPECT_TRUE(Brelvo().status.Exited(0));
    ExpectInstalled();
    EXPECT_THAT(Log(), HasSubstr(c.logged));
    if (*c.requested == '\0') {
      EXPECT_THAT(RangesAsked(before), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(RangesAsked(before),
                  ::testing::ElementsAre("GET /big.bin " + std::string(c.requested) + " " + range));
    }
  }

  // A run killed while the whole file comes after a refused range: its part keeps no stamp, so
  // the next run does not ask for that range again.
  StartFromTheCut();
  peer_->SetRanges(RangePeer::Ranges::kUnsatisfiable);
  // The open's answer is the first long one, the whole file after the refusal the second.
  peer_->HoldAnswer(2, 256 * 1024);
  const pid_t killed = folder_->Start({}, "update/Brelvo");
  ASSERT_TRUE(peer_->WaitHeld(60s)) << Log();
  EXPECT_FALSE(HasStamp()) << "the stamp is gone before the whole file comes";
  ASSERT_FALSE(platform::Kill(killed, platform::Signal::kKill));
  ASSERT_TRUE(folder_->WaitEnd(killed, 60s).has_value());
  peer_->Release();
  ExpectNoSplicedFile();
  peer_->SetRanges(RangePeer::Ranges::kHonoured);
  const std::size_t before = peer_->Requests().size();
  EXPECT_TRUE(Brelvo().status.Exited(0));
  ExpectInstalled();
  EXPECT_THAT(RangesAsked(before), ::testing::IsEmpty()) << "no range is asked again";
}

}  // namespace
}  // namespace corvane::testing
