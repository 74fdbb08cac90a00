/*
 * Runs the version check against a test HTTPS peer and a temporary resource folder, then looks at
 * the answer, the log, the download counts and the files left behind. The usual path is to
 * announce a version, call CheckUpdate, reset the process state and call CheckLocalResource, which
 * plays the next start and swaps dist_new into dist. Tests that prepare a second time put
 * status.json back first, because a bundle already named as ready is not fetched again. The fault
 * tests repeat that path with one failing file call per round, until a round makes fewer calls
 * than the one meant to fail.
 */
#include "core/pkg/updater/check_update.h"

#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "core/pkg/updater/https_fixture.h"
#include "core/pkg/updater/local_resource.h"
#include "core/pkg/updater/test_env.h"
#include "platform/env_test_support.h"
#include "platform/fault_injection.h"
#include "platform/process.h"

namespace pos::updater {
namespace {

namespace fs = std::filesystem;
using testing::HttpsPeer;
using testing::MakeBundle;
using testing::MakeTarGz;
using testing::ReadText;
using testing::Sha256Hex;
using testing::TreeOf;
using testing::WriteText;

// Ready and now name the same bundle, so nothing waits to be swapped in and a release is compared
// with 7.
constexpr const char* kReady7 = R"({"ready":{"version":"7"},"now":{"version":"7"}})";

class CheckUpdateTest : public testing::UpdaterEnv {
 protected:
  // The peer has to exist before its URL can go into the settings, and Apply has to follow the
  // changes to settings_; tests that alter a setting later call it again.
  void SetUp() override {
    UpdaterEnv::SetUp();
    peer_ = std::make_unique<HttpsPeer>((root_ / "ca.pem").string());
    settings_.check_update_url = peer_->VersionUrl();
    settings_.ca_file = (root_ / "ca.pem").string();
    settings_.version_query_timeout = std::chrono::milliseconds(3000);
    settings_.download_timeout = std::chrono::milliseconds(5000);
    Apply();
    MakeBundle(Res() / "dist", "v7");
    WriteText(Res() / "status.json", kReady7);
    // Three entries, which is the count expected in status.json. The script carries the
    // set-user-id bit (04755) so that a test can see unpacking drop it.
    bundle_ = MakeTarGz(
        {{"assets/", "", 0755}, {"index.html", "v8", 0644}, {"assets/app.js", "js", 04755}});
    peer_->SetBundle("web-8.tar.gz", bundle_);
  }

  // The version service names `version` with the bundle `name` and `digest`.
  void Announce(const std::string& version, const std::string& digest,
                const std::string& name = "web-8.tar.gz") {
    peer_->SetVersionBody(
        fmt::format(R"({{"name":"pos","version":"{}","releaseDate":"2026-07-16",)"
                    R"("descriptions":["新版"],"posPageUrl":"{}","posPageSha256":"{}"}})",
                    version, peer_->BundleUrl(name), digest));
  }

  // Files of the resource folder and their contents, for "nothing changed" checks.
  std::map<std::string, std::string> Snapshot() {
    // Keys are paths relative to the resource folder, such as "dist/index.html" with "v7". Folders
    // are entered as "<dir>", so a stray empty folder also makes two snapshots differ; modes and
    // times are not compared.
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(Res())) {
      out[fs::relative(e.path(), Res()).string()] =
          e.is_regular_file() ? ReadText(e.path()) : std::string("<dir>");
    }
    return out;
  }

  // Held by pointer because it can be made only in SetUp, once root_ is there.
  std::unique_ptr<HttpsPeer> peer_;
  std::string bundle_;
};

TEST_F(CheckUpdateTest, BundleReleaseIsPreparedAnnouncedAndSwappedInAtNextStart) {
  Announce("5.3.1.8", Sha256Hex(bundle_));
  std::vector<std::pair<std::string, std::string>> sent;
  // The id holds a space and an ampersand so that the query below proves the escaping: unescaped,
  // "&x" would start a parameter of its own.
  CheckAndNotify(log_, "client 1&x", [&](std::string_view ev, const std::string& payload) {
    sent.emplace_back(std::string(ev), payload);
  });

  // An assertion rather than an expectation, since the next lines read sent[0].
  ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(log_.Entries().size());
  EXPECT_EQ(sent[0].first, "event.page.findUpdate");
  EXPECT_EQ(
      sent[0].second,
      R"({"level":1,"release_date":"2026-07-16","descriptions":["新版"],"version":"5.3.1.8"})");
  EXPECT_EQ(peer_->LastRawQuery(), "type=1&client_id=client+1%26x&distribution=5");
  EXPECT_EQ(ReadText(Res() / "dist_new" / "index.html"), "v8");
  EXPECT_EQ(ReadText(Res() / "dist" / "index.html"), "v7");
  // The record of what was unpacked: every entry by path, a file with its size.
  std::string list = "d assets\nf 2 assets/app.js\nf 2 index.html\n";
  // The manifest field is the SHA-256 of the listing above, so the order of its lines, the sizes
  // and the final newline all count. The now record stays at 7 until a start swaps the bundle in.
  EXPECT_EQ(ReadText(Res() / "status.json"),
            fmt::format(R"({{"ready":{{"version":"8","url":"{}","sha256":"{}","entries":3,)"
                        R"("manifest":"{}"}},"now":{{"version":"7"}}}})",
                        peer_->BundleUrl("web-8.tar.gz"), Sha256Hex(bundle_), Sha256Hex(list)));
  // The archive is removed once it is unpacked; a later preparation has to download it again.
  EXPECT_FALSE(fs::exists(Res() / "download" / "web-8.tar.gz"));
  // perms::all covers only 0777, so the mask leaves the set-user-id, set-group-id and sticky bits.
  // A kept 04755 would give 04000 here.
  auto js = fs::status(Res() / "dist_new" / "assets" / "app.js").permissions();
  EXPECT_EQ(js & ~fs::perms::all, fs::perms::none) << "set-user-id bit kept";
  EXPECT_TRUE(log_.Contains("ready for update, version: 8"));

  // The same release again: 8 is ready, nothing new, nothing downloaded.
  EXPECT_FALSE(CheckUpdate(log_, ""));
  EXPECT_EQ(peer_->BundleDownloads(), 1);

  // Next start.
  ResetStateForTests();
  // The swap moves the old dist to dist_back and dist_new to dist, so all three folders are
  // checked.
  EXPECT_TRUE(CheckLocalResource(log_));
  EXPECT_EQ(ReadText(Res() / "dist" / "index.html"), "v8");
  EXPECT_EQ(ReadText(Res() / "dist_back" / "index.html"), "v7");
  EXPECT_FALSE(fs::exists(Res() / "dist_new"));
}

TEST_F(CheckUpdateTest, NothingNewAsTheVersionsSay) {
  struct Case {
    const char* version;
    const char* status;
  };
  for (const Case& c :
       {Case{"5.3.1.10", R"({"ready":{},"now":{"version":"9"}})"}, Case{"6.3.2.7", kReady7},
        Case{"5.3.2", kReady7}, Case{"5.3.1.7", kReady7}}) {
    SCOPED_TRACE(c.version);
    ResetStateForTests();
    WriteText(Res() / "status.json", c.status);
    // Taken after status.json is written, so that only changes made by the check itself can show.
    auto before = Snapshot();
    Announce(c.version, Sha256Hex(bundle_));
    EXPECT_FALSE(CheckUpdate(log_, "id"));
    EXPECT_EQ(Snapshot(), before);
  }
  // Both counters run over all four cases: each one asked the service and none fetched a bundle,
  // so the decision fell on the versions alone.
  EXPECT_EQ(peer_->BundleDownloads(), 0);
  EXPECT_EQ(peer_->VersionQueries(), 4);
}

TEST_F(CheckUpdateTest, MainReleaseWritesTheUpdateList) {
  // The check does not make this folder itself, which is why removing it further down is enough to
  // make writing the list fail.
  fs::create_directories(root_ / "update");
  Announce("5.3.2.7", Sha256Hex(bundle_));
  auto resp = CheckUpdate(log_, "");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->level, 2);
  EXPECT_EQ(resp->version, "5.3.2.7");
  std::string list = ReadText(root_ / "update" / "updates.ini");
  EXPECT_TRUE(list.starts_with(";aiu;\n\n[Update]\nName = pos\nProductVersion = 5.3.2.7\n"));
  // A main release leaves the bundle alone, even though the same answer names a bundle with a
  // valid digest.
  EXPECT_EQ(peer_->BundleDownloads(), 0);

  // The list cannot be written: no answer.
  fs::remove_all(root_ / "update");
  EXPECT_FALSE(CheckUpdate(log_, ""));
}

TEST_F(CheckUpdateTest, BadDownloadsChangeNothingAndTheStationStartsWithDist) {
  std::string corrupt = "this is not a gzip stream";
  struct Case {
    const char* name;
    std::string bytes;
    size_t truncate_to;
    std::string digest;
  };
  // The corrupt case announces the digest of its own bytes, so it passes verification and fails
  // only in unpacking. The order matters too: an intact archive left by the first two cases could
  // satisfy the digest of the truncated case, so the corrupt download, which overwrites it, has to
  // come in between.
  for (const Case& c : {
           Case{"wrong-digest", bundle_, std::string::npos, Sha256Hex("other")},
           Case{"upper-case-wrong", bundle_, std::string::npos, "ABCDEF"},
           Case{"empty-digest", bundle_, std::string::npos, ""},
           Case{"corrupt", corrupt, std::string::npos, Sha256Hex(corrupt)},
           Case{"truncated", bundle_, bundle_.size() / 2, Sha256Hex(bundle_)},
       }) {
    SCOPED_TRACE(c.name);
    ResetStateForTests();
    peer_->SetBundle("web-8.tar.gz", c.bytes, c.truncate_to);
    Announce("5.3.1.8", c.digest);
    // A partial download may stay in download/; it is replaced by the next one.
    auto without_download = [](std::map<std::string, std::string> m) {
      // Both the folder and the archive in it are entries of the snapshot, so both have to go
      // before comparing.
      m.erase("download");
      m.erase("download/web-8.tar.gz");
      return m;
    };
    auto before = without_download(Snapshot());
    EXPECT_FALSE(CheckUpdate(log_, ""));
    EXPECT_EQ(without_download(Snapshot()), before);
    EXPECT_TRUE(log_.Contains("checkUpdater handleUpdateDist err: "));
    // Plays the next start after the failed preparation: with no new bundle named as ready, dist
    // must still be v7.
    ResetStateForTests();
    EXPECT_TRUE(CheckLocalResource(log_));
    EXPECT_EQ(ReadText(Res() / "dist" / "index.html"), "v7");
  }
  // Five cases but four downloads, as the empty digest is refused before the transfer.
  EXPECT_EQ(peer_->BundleDownloads(), 4) << "the bundle without digest must not be fetched";
}

TEST_F(CheckUpdateTest, ArchiveInDownloadFolderIsReusedOnlyWithTheDigest) {
  Announce("5.3.1.8", Sha256Hex(bundle_));
  // The peer is never asked for the bundle here, because the kept file already has the announced
  // digest.
  WriteText(Res() / "download" / "web-8.tar.gz", bundle_);
  ASSERT_TRUE(CheckUpdate(log_, ""));
  EXPECT_EQ(peer_->BundleDownloads(), 0);

  ResetStateForTests();
  // The first part left 8 as ready, and a further check would find nothing new. Setting the record
  // back to 7 makes the same release count as new again, while the old dist_new still lies there
  // to be replaced.
  WriteText(Res() / "status.json", kReady7);
  WriteText(Res() / "download" / "web-8.tar.gz", "stale");
  ASSERT_TRUE(CheckUpdate(log_, ""));
  EXPECT_EQ(peer_->BundleDownloads(), 1);
  EXPECT_EQ(ReadText(Res() / "dist_new" / "index.html"), "v8");

  // An announced digest in capitals does not match the kept archive exactly, but a download
  // is checked without regard to letter case.
  ResetStateForTests();
  WriteText(Res() / "status.json", kReady7);
  WriteText(Res() / "download" / "web-8.tar.gz", bundle_);
  std::string upper = Sha256Hex(bundle_);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Announce("5.3.1.8", upper);
  ASSERT_TRUE(CheckUpdate(log_, ""));
  // One download for the stale file and one here: the capitals rule out reuse of an archive whose
  // content is right, yet the fresh copy passes.
  EXPECT_EQ(peer_->BundleDownloads(), 2);
}

TEST_F(CheckUpdateTest, OverlappingChecksDownloadOnce) {
  Announce("5.3.1.8", Sha256Hex(bundle_));
  // The delay keeps the first check busy long enough for the second to arrive while it runs.
  peer_->SetDelay(std::chrono::milliseconds(150));
  std::atomic<int> answers{0};
  {
    // Both threads are joined at the end of this block, so the counter and the files are read only
    // after both checks are done.
    std::jthread a([&] { answers += CheckUpdate(log_, "").has_value(); });
    std::jthread b([&] { answers += CheckUpdate(log_, "").has_value(); });
  }
  // The check that waited finds 8 already ready when its turn comes, so it gives no answer and
  // downloads nothing.
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(peer_->BundleDownloads(), 1);
  EXPECT_EQ(ReadText(Res() / "dist_new" / "index.html"), "v8");
}

TEST_F(CheckUpdateTest, QueryFailuresGiveNoAnswer) {
  Announce("5.3.1.8", Sha256Hex(bundle_));
  // The system's roots do not know the test CA: certificate checks are on.
  settings_.ca_file.clear();
  Apply();
  EXPECT_FALSE(CheckUpdate(log_, ""));
  EXPECT_TRUE(log_.Contains("checkUpdate getLastVersion, err: "));

  settings_.ca_file = (root_ / "ca.pem").string();
  // The peer answers after 400 ms, four times this limit, so the query ends by timeout.
  settings_.version_query_timeout = std::chrono::milliseconds(100);
  Apply();
  peer_->SetDelay(std::chrono::milliseconds(400));
  EXPECT_FALSE(CheckUpdate(log_, ""));

  peer_->SetDelay(std::chrono::milliseconds(0));
  // The transfer succeeds this time, and it is the decoding of the answer that fails.
  peer_->SetVersionBody("<html>busy</html>");
  EXPECT_FALSE(CheckUpdate(log_, ""));
  EXPECT_EQ(peer_->BundleDownloads(), 0);
}

// The next bundle first takes the waiting one out of status.json and only then removes its
// folder: a removal cut off half-way (here by an immutable folder inside) leaves a partial
// dist_new that nothing names as ready, and the next start keeps dist.
TEST_F(CheckUpdateTest, ARemovalCutOffHalfWayLeavesNoBundleReady) {
  Announce("5.3.1.8", Sha256Hex(bundle_));
  ASSERT_TRUE(CheckUpdate(log_, ""));
  // Gives true only when chattr was started and exited with 0. In a folder with the immutable flag
  // no name can be added or removed, so the removal of dist_new stops at "assets".
  auto chattr = [&](const char* flag) {
    platform::SpawnOptions opts;
    opts.program = "chattr";
    opts.args = {flag, (Res() / "dist_new" / "assets").string()};
    opts.in = opts.out = opts.err = platform::Stdio::kNull;
    auto child = platform::Spawn(opts);
    auto st = child ? platform::Wait(child->pid) : std::unexpected(child.error());
    return st && st->Exited(0);
  };
  // Setting the flag needs privileges and a file system that supports it, so the test is skipped
  // where either is lacking.
  if (!chattr("+i")) GTEST_SKIP() << "immutable files are not available here";
  std::string next = MakeTarGz({{"index.html", "v9", 0644}});
  peer_->SetBundle("web-9.tar.gz", next);
  Announce("5.3.1.9", Sha256Hex(next), "web-9.tar.gz");
  bool prepared = CheckUpdate(log_, "").has_value();
  // The flag is cleared before the first expectation, because the folder could not be deleted
  // afterwards while it is set.
  chattr("-i");
  EXPECT_FALSE(prepared);
  EXPECT_TRUE(fs::exists(Res() / "dist_new" / "assets" / "app.js"));
  // Only ready was emptied; now still names 7, the bundle in dist.
  EXPECT_EQ(ReadText(Res() / "status.json"), R"({"ready":{},"now":{"version":"7"}})");

  ResetStateForTests();
  EXPECT_TRUE(CheckLocalResource(log_));
  EXPECT_EQ(ReadText(Res() / "dist" / "index.html"), "v7");
}

// One file call under the resource folder fails with EIO at a time, for every call that the
// preparation (and then the swap at the next start) makes. Never: a failure reported as success,
// a failure without a log line, a start that serves anything but one whole bundle, or a bundle
// that a later check or start does not bring in.
class BundleFaultTest : public CheckUpdateTest {
 protected:
  // Faults are switched off before the base class cleans up, which also covers a test that left
  // early through a failed assertion.
  void TearDown() override {
    FailNothing();
    CheckUpdateTest::TearDown();
  }
  // The `n`th call fails; gives the number of calls counted up to it (n when it fired).
  void FailCall(int n) {
    // The old trace has to go, or its lines would be counted as calls of this round.
    fs::remove(Trace());
    env_.Set("CORVANE_FAULT_ROOTS", Res().string());
    env_.Set("CORVANE_FAULT_AT", std::to_string(n));
    env_.Set("CORVANE_FAULT_ERROR", "EIO");
    env_.Set("CORVANE_FAULT_TRACE", Trace().string());
    // The variables take effect only with this reload, so it comes after all of them are set.
    platform::ReloadFaultInjectionForTests();
  }
  void FailNothing() {
    // The trace file is left in place, so Counted can still be read after the faults are off.
    env_.Unset("CORVANE_FAULT_ROOTS");
    platform::ReloadFaultInjectionForTests();
  }
  // The calls counted since FailCall, one per line: "<n>\t<call>\t<path>".
  std::vector<std::string> Counted() {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(Trace()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Lies beside the resource folder, not in it, so clearing that folder between rounds leaves the
  // trace alone.
  fs::path Trace() const { return root_ / "fault-trace"; }
  // A start of the station: the bundle it serves.
  std::map<std::string, std::string> Start(log::MemoryLogger& l) {
    ResetStateForTests();
    EXPECT_TRUE(CheckLocalResource(l));
    return TreeOf(Res() / "dist");
  }

  platform::EnvGuard env_;
  // Whole trees are compared, so a dist that mixes files of both bundles equals neither.
  const std::map<std::string, std::string> v7_ = {{"index.html", "v7"}};
  const std::map<std::string, std::string> v8_ = {
      {"assets", "<dir>"}, {"assets/app.js", "js"}, {"index.html", "v8"}};
};

TEST_F(BundleFaultTest, AFailedCallOfThePreparationKeepsTheBundleAndTheNextCheckTriesAgain) {
  Announce("5.3.1.8", Sha256Hex(bundle_));
  int n = 1;
  // Each round starts from a fresh folder with v7 and fails one call later than the round before.
  for (;; ++n) {
    SCOPED_TRACE(n);
    fs::remove_all(Res());
    MakeBundle(Res() / "dist", "v7");
    WriteText(Res() / "status.json", kReady7);
    ResetStateForTests();
    log::MemoryLogger l;
    FailCall(n);
    bool prepared = CheckUpdate(l, "").has_value();
    FailNothing();
    auto counted = Counted();
    // Fewer lines than n mean that the nth call was never reached. If the preparation made 30
    // calls, round 31 would find 30 lines, run without a fault and end the loop.
    if (counted.size() < static_cast<size_t>(n)) {  // every call went through
      EXPECT_TRUE(prepared);
      EXPECT_EQ(Start(l), v8_);
      break;
    }
    const std::string failed = counted[n - 1];
    if (prepared) {
      // Only the removal of the unpacked archive may fail without failing the preparation.
      EXPECT_NE(failed.find("\tunlink\t" + (Res() / "download").string()), std::string::npos)
          << failed;
    } else {
      EXPECT_TRUE(l.Contains("checkUpdater ")) << failed;
      // A flush that failed after status.json was renamed leaves it naming the whole bundle.
      bool named = ReadText(Res() / "status.json").starts_with(R"({"ready":{"version":"8")");
      auto served = Start(l);
      EXPECT_EQ(served, named ? v8_ : v7_) << failed;
      if (served == v7_) {
        // The fault is gone by now, so whatever the failed round left behind must not keep a new
        // check from succeeding.
        EXPECT_TRUE(CheckUpdate(l, "").has_value()) << failed;
      }
    }
    EXPECT_EQ(Start(l), v8_) << failed;
  }
  // Without this, a trace that stays empty would end the loop in round 1 and the test would pass
  // without failing a single call.
  EXPECT_GT(n, 20) << "the preparation's calls were not counted";
}

TEST_F(BundleFaultTest, AFailedCallOfTheSwapKeepsABundleServedAndTheNextStartTriesAgain) {
  Announce("5.3.1.8", Sha256Hex(bundle_));
  ASSERT_TRUE(CheckUpdate(log_, ""));
  const fs::path prepared = root_ / "prepared";
  // The prepared state is kept outside the resource folder and copied back each round, so the
  // download runs only once and each swap starts from the same files.
  fs::copy(Res(), prepared, fs::copy_options::recursive);
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    fs::remove_all(Res());
    fs::copy(prepared, Res(), fs::copy_options::recursive);
    log::MemoryLogger l;
    FailCall(n);
    // The fault hits the start itself here, and even then CheckLocalResource has to report success
    // and leave one whole bundle in dist.
    auto served = Start(l);
    FailNothing();
    auto counted = Counted();
    if (counted.size() < static_cast<size_t>(n)) {
      EXPECT_EQ(served, v8_);
      break;
    }
    const std::string failed = counted[n - 1];
    EXPECT_TRUE(served == v7_ || served == v8_) << failed;
    EXPECT_TRUE(l.Contains("fault to ")) << failed;
    log::MemoryLogger next;
    // A start without faults has to finish the swap from wherever the failed one stopped, down to
    // the record and the removal of dist_new.
    EXPECT_EQ(Start(next), v8_) << failed;
    EXPECT_EQ(LocalResourceStatus()->now.version, "8") << failed;
    EXPECT_FALSE(fs::exists(Res() / "dist_new")) << failed;
  }
  EXPECT_GT(n, 5) << "the swap's calls were not counted";
}

TEST_F(CheckUpdateTest, VersionAnswerIsBounded) {
  // A valid answer padded to the bound is taken; one byte more is refused.
  std::string answer = R"({"version":"5.3.1.7"})";
  // Trailing spaces are valid JSON whitespace, so only the size changes: 21 bytes of answer and
  // 1048555 spaces make exactly 1048576.
  peer_->SetVersionBody(answer + std::string(kMaxVersionAnswer - answer.size(), ' '));
  auto at = getLastVersion(log_, "");
  ASSERT_TRUE(at) << at.error().Text();
  EXPECT_EQ(at->Version, "5.3.1.7");
  peer_->SetVersionBody(answer + std::string(kMaxVersionAnswer - answer.size() + 1, ' '));
  auto beyond = getLastVersion(log_, "");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().Text(), fmt::format("Get \"{}?type=1&client_id=&distribution=5\": "
                                               "answer larger than 1048576 bytes refused",
                                               peer_->VersionUrl()));
}

TEST_F(CheckUpdateTest, MissingStatusFileFindsNoBundle) {
  fs::remove(Res() / "status.json");
  // The release would count as new beside a ready 7; without the local record there is nothing to
  // compare it with, and the check ends with a log line.
  Announce("5.3.1.8", Sha256Hex(bundle_));
  EXPECT_FALSE(CheckUpdate(log_, ""));
  EXPECT_TRUE(log_.Contains("checkUpdater getLocalStatus err: "));
}

TEST(GetFullName, LastPathElementInDownloadFolder) {
  struct Case {
    const char* url;
    const char* want;  // nullptr: refused
  };
  Settings s = DefaultSettings();
  s.resource_dir = "resources";
  SetSettings(s);
  // A trailing slash, the query and the fragment are dropped, and escapes are decoded before the
  // name is judged, so "%5C" is refused as a backslash. Also refused are URLs without a last
  // element, the name ".." and text without a scheme.
  for (const Case& c :
       {Case{"https://h/a/b/web.tar.gz", "resources/download/web.tar.gz"},
        Case{"https://h/a/web.tar.gz/", "resources/download/web.tar.gz"},
        Case{"https://h/a/we%20b.tgz?x=1#f", "resources/download/we b.tgz"},
        Case{"https://h", nullptr}, Case{"https://h/", nullptr}, Case{"https://h/a/..", nullptr},
        Case{"web.tar.gz", nullptr}, Case{"https://h/a%5Cb", nullptr}}) {
    SCOPED_TRACE(c.url);
    auto got = getFullName(c.url);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  // SetSettings outlives this test, so the defaults are put back for the tests that follow.
  SetSettings(DefaultSettings());
}

}  // namespace
}  // namespace pos::updater
