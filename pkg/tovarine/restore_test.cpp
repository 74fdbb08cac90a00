/*
 * Runs restoreResources against an engine with a temporary data directory and counts how often the
 * restore function is called. Embedded serves a map as the embedded files, and ResourcesDir owns
 * the folder, the log and the engine. The functions they hand out point back to these objects, so
 * a change to the map shows in the next run over the same folder, and both objects must outlive
 * the functions.
 */
#include "pkg/tovarine/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pkg/base/log/memory_logger.h"
#include "platform/env_test_support.h"
#include "platform/fault_injection.h"

namespace pos::tovarine {
namespace {
namespace fs = std::filesystem;

// Embedded files: resources/dist/index.html and resources/a&b.txt.
struct Embedded {
  std::map<std::string, std::string> files{{"resources/dist/index.html", "<html>"},
                                           {"resources/a&b.txt", "x"}};
  Asset asset() {
    return [this](const std::string& p) -> pos::Result<std::string> {
      auto it = files.find(p);
      if (it == files.end()) return pos::Fail("no asset " + p);
      return it->second;
    };
  }
  AssetDir dir() {
    // Derives folders from the keys: for "resources", the key resources/dist/index.html gives the
    // name dist. Keys below one folder are neighbours in the sorted map, so comparing with the
    // last name is enough to drop repeats. A file has no key below it and fails, which
    // checksumAssets takes as the sign of a file.
    return [this](const std::string& p) -> pos::Result<std::vector<std::string>> {
      std::vector<std::string> names;
      for (auto& [k, v] : files) {
        if (!k.starts_with(p + "/")) continue;
        std::string rest = k.substr(p.size() + 1);
        std::string name = rest.substr(0, rest.find('/'));
        if (names.empty() || names.back() != name) names.push_back(name);
      }
      if (names.empty()) return pos::Fail("not a folder");
      return names;
    };
  }
};

struct ResourcesDir {
  fs::path dir =
      fs::temp_directory_path() /
      ("restore-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Declared before engine, which is given its address, so that it is destroyed after it.
  pos::log::MemoryLogger log;
  std::unique_ptr<bridge::Tovarine> engine;
  int restores = 0;
  ResourcesDir() {
    fs::create_directories(dir);
    bridge::Options o;
    o.DataDirectoryPath = dir.string();
    o.BaseDirectoryPath = dir.string();
    engine = bridge::Tovarine::New(&log, o).first;
  }
  ~ResourcesDir() { fs::remove_all(dir); }
  RestoreAssets restore(Embedded& e) {
    return [this, &e](const std::string& data, const std::string& rel) -> pos::Status {
      ++restores;
      // The keys already start with rel, so they are joined to data alone. Each stream is a
      // temporary that closes at the end of its statement, so the file is complete before the
      // caller flushes it.
      for (auto& [k, v] : e.files) {
        fs::create_directories((fs::path(data) / k).parent_path());
        std::ofstream(fs::path(data) / k) << v;
      }
      // Keeps the folder present for the checksums file even when the map is empty.
      fs::create_directories(fs::path(data) / rel);
      return {};
    };
  }
  std::string checksums() {
    std::ifstream in(dir / "resources" / "checksums.json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST(RestoreResources, RestoresWhenMissingOrChangedAndSkipsWhenEqual) {
  ResourcesDir s;
  Embedded e;
  auto run = [&] {
    return restoreResources(&s.log, *s.engine, e.asset(), e.dir(), s.restore(e), "resources");
  };
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(s.restores, 1);
  EXPECT_EQ(
      s.checksums(),
      "{\"resources/a\\u0026b.txt\":\"ndTkYSaMgDT1yFZOFVxnpg==\",\"resources/dist/index.html\":\"" +
          std::string("FmJIphKaHkNw0grcLUwj8w==") + "\"}\n");
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(s.restores, 1);
  EXPECT_TRUE(s.log.Contains("Skipping restoring resources..."));

  // Same paths, other content: the counts agree and the comparison gets as far as the sums.
  e.files["resources/dist/index.html"] = "<html> changed";
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(s.restores, 2);
  EXPECT_TRUE(s.log.Contains("!= computed checksum"));
  e.files["resources/new.txt"] = "n";
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(s.restores, 3);
  EXPECT_TRUE(s.log.Contains("2 paths in unmarshaled checksums != 3 paths in computed checksums"));

  // Valid JSON of the wrong shape ends the check with an error instead of a restore.
  std::ofstream(s.dir / "resources" / "checksums.json") << "[1]";
  auto bad = run();
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(
      bad.error().Text().starts_with("checking resources failed: unmarshaling checksums failed: "));
}

TEST(RestoreResources, WithoutAssetsAlwaysRestoresAndWritesNoChecksums) {
  ResourcesDir s;
  Embedded e;
  // The second pass finds the folder in place, so there it is the lack of computed checksums that
  // restores.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(restoreResources(&s.log, *s.engine, nullptr, nullptr, s.restore(e), "resources")
                    .has_value());
  EXPECT_EQ(s.restores, 2);
  EXPECT_FALSE(fs::exists(s.dir / "resources" / "checksums.json"));
}

// The checksums file is written only over restored files that reached the disk: a failed flush
// of them, or a failed write of the file, is reported and leaves no checksums file, so the next
// start restores again.
TEST(RestoreResources, AFailedFlushOrWriteLeavesNoChecksumsAndTheNextStartRestoresAgain) {
  if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  for (const char* call : {"syncfs", "write", "fsync", "rename"}) {
    SCOPED_TRACE(call);
    ResourcesDir s;
    Embedded e;
    auto run = [&] {
      return restoreResources(&s.log, *s.engine, e.asset(), e.dir(), s.restore(e), "resources");
    };
    {
      // The settings last until this block ends; the reload after it reads the environment without
      // them, so the second run meets no fault.
      platform::EnvGuard env;
      env.Set("CORVANE_FAULT_ROOTS", s.dir.string());
      env.Set("CORVANE_FAULT_CALL", call);
      env.Set("CORVANE_FAULT_AT", "1");
      env.Set("CORVANE_FAULT_ERROR", "EIO");
      platform::ReloadFaultInjectionForTests();
      auto failed = run();
      platform::ReloadFaultInjectionForTests();
      ASSERT_FALSE(failed.has_value());
      EXPECT_TRUE(failed.error().Text().starts_with("restoring resources failed: "))
          << failed.error().Text();
    }
    platform::ReloadFaultInjectionForTests();  // the variables are gone again
    EXPECT_FALSE(fs::exists(s.dir / "resources" / "checksums.json"));
    ASSERT_TRUE(run().has_value());
    // The failed run counts too: its restore function had been called before the fault struck.
    EXPECT_EQ(s.restores, 2);
    EXPECT_FALSE(s.checksums().empty());
  }
}

}  // namespace
}  // namespace pos::tovarine
