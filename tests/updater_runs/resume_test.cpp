// A download cut off by a dropped connection fails the run and leaves its part in the state
// folder; the next run of the same release asks the server only for the rest.
#include <gmock/gmock.h>

#include <regex>
#include <thread>

#include "tests/updater_runs/runs_fixture.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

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

}  // namespace
}  // namespace corvane::testing
