#include "core/pkg/updater/local_resource.h"

#include <functional>
#include <map>

#include "core/pkg/updater/test_env.h"
#include "platform/file_digest.h"
#include "platform/process.h"

namespace pos::updater {
namespace {

namespace fs = std::filesystem;

using testing::MakeBundle;
using testing::ReadText;
using testing::Recorded;
using testing::TreeOf;
using testing::UpdaterEnv;
using testing::WriteText;

class LocalResource : public UpdaterEnv {
 protected:
  void WriteStatus(std::string_view json) { WriteText(Res() / "status.json", json); }
  std::string Index(std::string_view dir) { return ReadText(Res() / dir / "index.html"); }
};

TEST_F(LocalResource, SwapsInPreparedBundleAndKeepsOldOne) {
  MakeBundle(Res() / "dist", "v7");
  MakeBundle(Res() / "dist_new", "v8");
  MakeBundle(Res() / "dist_back", "v6");
  WriteStatus(fmt::format(R"({{"ready":{{"version":"8","url":"u8","sha256":"h8",{}}},)"
                          R"("now":{{"version":"7",{}}}}})",
                          Recorded("v8"), Recorded("v7")));

  EXPECT_TRUE(CheckLocalResource(log_));
  EXPECT_EQ(Index("dist"), "v8");
  EXPECT_EQ(Index("dist_back"), "v7");
  EXPECT_FALSE(fs::exists(Res() / "dist_new"));
  EXPECT_EQ(ReadText(Res() / "status.json"),
            fmt::format(R"({{"ready":{{}},"now":{{"version":"8","url":"u8","sha256":"h8",{}}},)"
                        R"("back":{{"version":"7",{}}}}})",
                        Recorded("v8"), Recorded("v7")));
  auto mem = LocalResourceStatus();
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->ready.version, "8");
  EXPECT_EQ(mem->now.version, "8");
}

// The folders as a kill leaves them after each step of the swap (remove dist_back, dist ->
// dist_back, dist_new -> dist, write status.json), or while a later bundle was prepared: the next
// start ends with the bundle that is really in dist, and a status.json that names it.
TEST_F(LocalResource, RecoversFromAKillAtAnyStep) {
  const std::string ready =
      fmt::format(R"({{"ready":{{"version":"8","url":"u8","sha256":"h8",{}}},)"
                  R"("now":{{"version":"7"}}}})",
                  Recorded("v8"));
  const std::string swapped =
      fmt::format(R"({{"ready":{{}},"now":{{"version":"8","url":"u8","sha256":"h8",{}}},)"
                  R"("back":{{"version":"7"}}}})",
                  Recorded("v8"));
  // dist_back is not known to hold the bundle that was in use when dist is missing.
  const std::string swapped_unknown_back = fmt::format(
      R"({{"ready":{{}},"now":{{"version":"8","url":"u8","sha256":"h8",{}}}}})", Recorded("v8"));
  struct Case {
    const char* step;
    const char *dist, *dist_new, *dist_back;  // contents; nullptr: no folder
    std::string status;
    const char* want_dist;
    std::string want_status;
  };
  for (const Case& c : {
           Case{"before the swap", "v7", "v8", "v6", ready, "v8", swapped},
           Case{"dist_back removed", "v7", "v8", nullptr, ready, "v8", swapped},
           Case{"dist renamed", nullptr, "v8", "v7", ready, "v8", swapped_unknown_back},
           Case{"dist_new renamed", "v8", nullptr, "v7", ready, "v8", swapped},
           Case{"status written", "v8", nullptr, "v7", swapped, "v8", swapped},
           Case{"ready bundle lost", "v7", nullptr, nullptr, ready, "v7",
                R"({"ready":{},"now":{"version":"7"}})"},
       }) {
    SCOPED_TRACE(c.step);
    fs::remove_all(Res());
    fs::create_directories(Res());
    ResetStateForTests();
    if (c.dist) MakeBundle(Res() / "dist", c.dist);
    if (c.dist_new) MakeBundle(Res() / "dist_new", c.dist_new);
    if (c.dist_back) MakeBundle(Res() / "dist_back", c.dist_back);
    WriteStatus(c.status);

    EXPECT_TRUE(CheckLocalResource(log_));
    EXPECT_EQ(Index("dist"), c.want_dist);
    EXPECT_FALSE(fs::exists(Res() / "dist_new"));
    EXPECT_EQ(ReadText(Res() / "status.json"), c.want_status);
    auto mem = LocalResourceStatus();
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->ready.version, mem->now.version);
    EXPECT_EQ(mem->now.version, std::string(c.want_dist).substr(1));
  }
}

// A dist_new that does not hold what was recorded when it was prepared (a removal cut off
// half-way, a folder laid there by hand) is never swapped in: it is marked as no longer ready,
// removed and logged, and the bundle in dist (or restored from dist_back) stays.
TEST_F(LocalResource, IncompleteDistNewIsRemovedAndTheCurrentBundleStays) {
  auto files = [&](const char* dir, int n) {
    for (int i = 0; i < n; ++i) WriteText(Res() / dir / "f" / std::to_string(i), "x");
  };
  struct Case {
    const char* name;
    bool dist, dist_back;
    int new_files;  // files below dist_new/f (and the folder f itself)
    const char* ready;
    const char* want_log;
  };
  for (const Case& c : {
           Case{"half removed", true, false, 30, R"({"version":"8","entries":62,"manifest":"m"})",
                "incomplete resource dist_new of version 8 removed: 31 entries, 62 recorded when "
                "it was prepared"},
           Case{"half removed, with dist_back", true, true, 30,
                R"({"version":"8","entries":62,"manifest":"m"})", "31 entries, 62 recorded"},
           Case{"not recorded", true, true, 61, R"({"version":"8","entries":62})",
                "62 entries, none recorded"},
           Case{"cut off swap", false, true, 30, R"({"version":"8","entries":62,"manifest":"m"})",
                "31 entries, 62 recorded"},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Res());
    fs::create_directories(Res());
    ResetStateForTests();
    if (c.dist) MakeBundle(Res() / "dist", "v1");
    if (c.dist_back) MakeBundle(Res() / "dist_back", c.dist ? "v0" : "v1");
    files("dist_new", c.new_files);
    WriteStatus(fmt::format(R"({{"ready":{},"now":{{"version":"1"}}}})", c.ready));

    EXPECT_TRUE(CheckLocalResource(log_));
    EXPECT_EQ(Index("dist"), "v1");
    EXPECT_FALSE(fs::exists(Res() / "dist_new"));
    if (c.dist && c.dist_back) {
      EXPECT_EQ(Index("dist_back"), "v0");
    }
    EXPECT_EQ(ReadText(Res() / "status.json"), R"({"ready":{},"now":{"version":"1"}})");
    EXPECT_TRUE(log_.Contains(c.want_log));
    auto mem = LocalResourceStatus();
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->ready.version, "1");
    EXPECT_EQ(GetCurVersion(log_), "1");
  }
}

// What a power cut leaves of a bundle whose names reached the disk before its bytes: files of 0
// bytes, or short ones. The entry count is the same; the recorded sizes are not. Such a dist_new
// is never swapped in, and such a dist is replaced by dist_back.
TEST_F(LocalResource, EmptyOrShortFilesAreRefusedAndABrokenDistIsReplacedFromDistBack) {
  const std::map<std::string, std::string> v8 = {
      {"index.html", "<html>8</html>"}, {"assets/app.js", "run(8)"}, {"assets/a.css", "b{}"}};
  auto lay = [&](const char* dir, const std::function<std::string(const std::string&)>& cut) {
    for (const auto& [name, bytes] : v8) WriteText(Res() / dir / name, cut(bytes));
  };
  // The record of the whole bundle: "f <size> <path>" and "d <path>" lines by path.
  std::string list;
  list += "d assets\n";
  list += fmt::format("f {} assets/a.css\n", v8.at("assets/a.css").size());
  list += fmt::format("f {} assets/app.js\n", v8.at("assets/app.js").size());
  list += fmt::format("f {} index.html\n", v8.at("index.html").size());
  const std::string rec8 = fmt::format(R"("version":"8","entries":4,"manifest":"{}")",
                                       platform::DigestHex(platform::DigestKind::kSha256, list));
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> cut;
  };
  const std::vector<Case> cuts = {
      {"every file empty", [](const std::string&) { return std::string(); }},
      {"files short", [](const std::string& b) { return b.substr(0, b.size() - 1); }},
      {"files longer", [](const std::string& b) { return b + "?"; }},
  };
  for (const Case& c : cuts) {
    SCOPED_TRACE(std::string("dist_new: ") + c.name);
    fs::remove_all(Res());
    ResetStateForTests();
    MakeBundle(Res() / "dist", "v7");
    lay("dist_new", c.cut);
    WriteStatus(
        fmt::format(R"({{"ready":{{{}}},"now":{{"version":"7",{}}}}})", rec8, Recorded("v7")));

    EXPECT_TRUE(CheckLocalResource(log_));
    EXPECT_EQ(Index("dist"), "v7");
    EXPECT_FALSE(fs::exists(Res() / "dist_new"));
    EXPECT_EQ(ReadText(Res() / "status.json"),
              fmt::format(R"({{"ready":{{}},"now":{{"version":"7",{}}}}})", Recorded("v7")));
    EXPECT_TRUE(
        log_.Contains("incomplete resource dist_new of version 8 removed: 4 entries whose "
                      "names or sizes differ"));
    EXPECT_EQ(LocalResourceStatus()->ready.version, "7");
  }
  // The same bundle laid whole is swapped in: the record matches what the files are.
  fs::remove_all(Res());
  ResetStateForTests();
  MakeBundle(Res() / "dist", "v7");
  lay("dist_new", [](const std::string& b) { return b; });
  WriteStatus(fmt::format(R"({{"ready":{{{}}},"now":{{"version":"7"}}}})", rec8));
  EXPECT_TRUE(CheckLocalResource(log_));
  EXPECT_EQ(Index("dist"), "<html>8</html>");

  for (const Case& c : cuts) {
    SCOPED_TRACE(std::string("dist: ") + c.name);
    struct Back {
      const char* name;
      std::string record;  // of dist_back in status.json ("" none)
      bool used;
    };
    for (const Back& b : {Back{"recorded", Recorded("v7"), true},
                          Back{"not recorded (from the installation)", "", true},
                          Back{"recorded otherwise", Recorded("v77"), false}}) {
      SCOPED_TRACE(b.name);
      fs::remove_all(Res());
      ResetStateForTests();
      lay("dist", c.cut);
      MakeBundle(Res() / "dist_back", "v7");
      std::string back = fmt::format(R"("version":"7"{}{})", b.record.empty() ? "" : ",", b.record);
      WriteStatus(fmt::format(R"({{"ready":{{}},"now":{{{}}},"back":{{{}}}}})", rec8, back));
      auto before = TreeOf(Res() / "dist");

      EXPECT_TRUE(CheckLocalResource(log_));
      EXPECT_TRUE(
          log_.Contains("broken resource dist of version 8: 4 entries whose names or "
                        "sizes differ"));
      if (b.used) {
        EXPECT_EQ(TreeOf(Res() / "dist"),
                  (std::map<std::string, std::string>{{"index.html", "v7"}}));
        EXPECT_FALSE(fs::exists(Res() / "dist_back"));
        EXPECT_EQ(ReadText(Res() / "status.json"),
                  fmt::format(R"({{"ready":{{}},"now":{{{}}}}})", back));
        EXPECT_EQ(GetCurVersion(log_), "7");
      } else {
        EXPECT_EQ(TreeOf(Res() / "dist"), before);
        EXPECT_TRUE(log_.Contains("resource dist_back of version 7 not used: 1 entries whose"));
      }
    }
  }
}

TEST_F(LocalResource, StartWithoutPreparedBundle) {
  struct Case {
    const char* name;
    bool dist, dist_new, dist_back;
    const char* status;  // nullptr: no status.json
    bool want;
    const char* want_dist;  // content of dist afterwards
  };
  for (const Case& c : {
           // ready empty is read as now: 7 is not greater than 7, dist_new stays where it is.
           Case{"ready-empty", true, true, false, R"({"ready":{},"now":{"version":"7"}})", true,
                "dist"},
           // 10 is less than 9 as text.
           Case{"text-compare", true, true, false,
                R"({"ready":{"version":"10"},"now":{"version":"9"}})", true, "dist"},
           Case{"no-status", true, false, true, nullptr, true, "dist"},
           Case{"restore-back", false, false, true, R"({"ready":{},"now":{"version":"7"}})", true,
                "dist_back"},
           Case{"nothing", false, false, false, nullptr, false, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Res());
    fs::create_directories(Res());
    ResetStateForTests();
    if (c.dist) MakeBundle(Res() / "dist", "dist");
    if (c.dist_new) MakeBundle(Res() / "dist_new", "dist_new");
    if (c.dist_back) MakeBundle(Res() / "dist_back", "dist_back");
    if (c.status) WriteStatus(c.status);
    std::string before = c.status ? ReadText(Res() / "status.json") : "";

    EXPECT_EQ(CheckLocalResource(log_), c.want);
    if (c.want_dist) {
      EXPECT_EQ(Index("dist"), c.want_dist);
    }
    if (c.dist_new) {
      EXPECT_TRUE(fs::exists(Res() / "dist_new"));
    }
    if (c.status) {
      EXPECT_EQ(ReadText(Res() / "status.json"), before);
    }
    EXPECT_EQ(log_.Contains("no resource dist"), !c.want);
  }
}

TEST_F(LocalResource, SwapWithoutDistKeepsBackup) {
  MakeBundle(Res() / "dist_new", "v8");
  MakeBundle(Res() / "dist_back", "v6");
  WriteStatus(
      fmt::format(R"({{"ready":{{"version":"8",{}}},"now":{{"version":"7"}}}})", Recorded("v8")));
  EXPECT_TRUE(CheckLocalResource(log_));
  EXPECT_EQ(Index("dist"), "v8");
  EXPECT_EQ(Index("dist_back"), "v6");
}

// An immutable dist_new cannot be renamed: the swap fails half-way and the old bundle must be
// back in place, so that the station starts with it instead of the error window.
TEST_F(LocalResource, FailedSwapRestoresOldBundle) {
  MakeBundle(Res() / "dist", "v7");
  MakeBundle(Res() / "dist_new", "v8");
  WriteStatus(
      fmt::format(R"({{"ready":{{"version":"8",{}}},"now":{{"version":"7"}}}})", Recorded("v8")));
  auto chattr = [&](const char* flag) {
    platform::SpawnOptions opts;
    opts.program = "chattr";
    opts.args = {flag, (Res() / "dist_new").string()};
    opts.in = opts.out = opts.err = platform::Stdio::kNull;
    auto child = platform::Spawn(opts);
    if (!child) return false;
    auto st = platform::Wait(child->pid);
    return st && st->Exited(0);
  };
  if (!chattr("+i")) GTEST_SKIP() << "immutable files are not available here";
  bool ok = CheckLocalResource(log_);
  chattr("-i");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(log_.Contains("fault to update resource dist, err: "));
  EXPECT_EQ(Index("dist"), "v7");
  EXPECT_EQ(Index("dist_new"), "v8");
}

TEST_F(LocalResource, CurVersionJoinsMainAndReadyVersion) {
  struct Case {
    const char* updater_ini;  // nullptr: none
    const char* status;       // nullptr: none
    const char* want;
  };
  const std::string ready7 =
      fmt::format(R"({{"ready":{{"version":"7",{}}},"now":{{"version":"6"}}}})", Recorded("y"));
  for (const Case& c : {
           Case{"[General]\r\nApplicationVersion = 2.4.13.0\r\n", ready7.c_str(), "2.4.13.7"},
           Case{"[General]\nApplicationVersion=2.4.13.0\n", nullptr, "2.4.13."},
           Case{nullptr, R"({"ready":{},"now":{"version":"7"}})", "7"},
           Case{"[Other]\nApplicationVersion=9.9\n", nullptr, ""},
       }) {
    SCOPED_TRACE(c.want);
    ResetStateForTests();
    fs::remove(root_ / "updater.ini");
    fs::remove(Res() / "status.json");
    if (c.updater_ini) WriteText(root_ / "updater.ini", c.updater_ini);
    if (c.status) WriteStatus(c.status);
    MakeBundle(Res() / "dist", "x");
    MakeBundle(Res() / "dist_new", "y");  // the ready bundle, when one is named
    CheckLocalResource(log_);
    EXPECT_EQ(GetCurVersion(log_), c.want);
  }
}

}  // namespace
}  // namespace pos::updater
