/*
 * Exercises path computation, the provisioning record and the archive movers' building blocks
 * against real temporary folders and a local HTTP server. The provisioning tests take their file
 * locations from newPaths, then compare the bytes on disk with the expected record or check
 * whether an archive is still there. Write failures are provoked through environment variables
 * that the fault seam reads on an explicit reload, so the order of setting, reloading and calling
 * matters. The environment belongs to the whole process, which is why the tests unset or guard
 * what they change.
 */
#include "bridge/paths.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/provision.h"
#include "bridge/tovarine.h"
#include "pkg/base/log/memory_logger.h"
#include "platform/env_test_support.h"
#include "platform/fault_injection.h"

namespace bridge {
namespace {
namespace fs = std::filesystem;

// Walks through the three sources of the data folder: the base folder when nothing else is given,
// then APPDATA joined with the application name, then an explicit option. APPDATA is cleared first
// so that a value from the surrounding environment can't decide the first case.
TEST(Paths, DataFolderAndIcons) {
  Options o;
  o.AppName = "pos";
  o.BaseDirectoryPath = "/opt/base";
  o.AppIconDefaultPath = "resources/icon.png";
  o.AppIconDarwinPath = "/abs/icon.icns";
  ::unsetenv("APPDATA");
  auto p = newPaths("windows", "amd64", o);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->DataDirectory(), "/opt/base");
  EXPECT_EQ(p->AppIconDefaultSrc(), "/opt/base/resources/icon.png");
  EXPECT_EQ(p->AppIconDarwinSrc(), "/abs/icon.icns");
  EXPECT_EQ(p->AppExecutable(), "/opt/base/vendor/electron-windows-amd64/electron");
  EXPECT_EQ(p->TovarineApplication(), "/opt/base/vendor/tovarine/main.js");
  EXPECT_EQ(p->ProvisionStatus(), "/opt/base/vendor/status.json");
  // No version was set in the options, so nothing stands between "-v" and ".zip".
  EXPECT_EQ(p->ElectronDownloadDst(), "/opt/base/vendor/electron-windows-amd64-v.zip");

  ::setenv("APPDATA", "/home/u/appdata", 1);
  o.AppIconDefaultPath = "";
  p = newPaths("windows", "amd64", o);
  EXPECT_EQ(p->DataDirectory(), "/home/u/appdata/pos");
  EXPECT_EQ(p->AppIconDefaultSrc(), "");
  ::unsetenv("APPDATA");

  o.DataDirectoryPath = "rel/data";
  p = newPaths("windows", "amd64", o);
  // A relative option is resolved against the directory the test runs in, not against the base
  // folder.
  EXPECT_EQ(p->DataDirectory(), (fs::current_path() / "rel/data").string());
}

TEST(Provision, DamagedRecordIsReplacedAndOtherPlatformsKept) {
  // The clock's tick count in the name keeps runs from sharing a folder.
  fs::path dir =
      fs::temp_directory_path() /
      ("provision-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "vendor");
  pos::log::MemoryLogger log;
  Options o;
  o.DataDirectoryPath = dir.string();
  o.BaseDirectoryPath = dir.string();
  o.VersionTovarine = "1.0";
  o.VersionElectron = "2.0";
  auto p = newPaths("windows", "amd64", o);
  ASSERT_TRUE(p.has_value());
  auto prov = newDefaultProvisioner(&log);
  auto read = [&] {
    std::ifstream in(p->ProvisionStatus());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // The stream is a temporary, so the text is flushed and the file closed before Provision reads
  // it. Parsing throws, the record is logged and removed, and the new one is built from an empty
  // status.
  std::ofstream(p->ProvisionStatus()) << "{not json";
  ASSERT_TRUE(
      prov->Provision(pos::Context::Background(), "pos", "windows", "amd64", "1.0", "2.0", *p)
          .has_value());
  EXPECT_TRUE(log.Contains("json decoding from " + p->ProvisionStatus() + " failed"));
  EXPECT_EQ(read(),
            "{\"tovarine\":{\"version\":\"1.0\"},\"electron\":{\"windows-amd64\":{\"version\":\"2."
            "0\"}}}\n");

  // This record is valid but has no "tovarine" member and names another platform. The result must
  // gain both new versions and keep the linux-arm entry, which sorts before windows-amd64; its
  // "<9>" comes back with both brackets escaped.
  std::ofstream(p->ProvisionStatus()) << R"({"electron":{"linux-arm":{"version":"<9>"}}})";
  ASSERT_TRUE(
      prov->Provision(pos::Context::Background(), "pos", "windows", "amd64", "1.0", "2.0", *p)
          .has_value());
  EXPECT_EQ(read(),
            "{\"tovarine\":{\"version\":\"1.0\"},\"electron\":{\"linux-arm\":{\"version\":"
            "\"\\u003c9\\u003e\"},"
            "\"windows-amd64\":{\"version\":\"2.0\"}}}\n");
  fs::remove_all(dir);
}

// An archive is kept only when its digest is the configured one.
TEST(Provision, MoversKeepOnlyMatchingArchives) {
  fs::path dir =
      fs::temp_directory_path() /
      ("movers-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  pos::log::MemoryLogger log;
  fs::path dst = dir / "vendor" / "a.zip";
  // The asset is the three bytes "abc", whose SHA-256 digest is a published test value, used below
  // as the matching one.
  Disembedder d = [](const std::string&) -> pos::Result<std::string> { return std::string("abc"); };
  ASSERT_TRUE(
      Disembed(pos::Context::Background(), &log, d, "vendor/a.zip", dst.string()).has_value());
  // The mismatch must delete the file. Otherwise the next Disembed would find it present and skip
  // the write.
  auto wrong = VerifyDigest(dst.string(), "00");
  EXPECT_FALSE(wrong.has_value());
  EXPECT_FALSE(fs::exists(dst));
  ASSERT_TRUE(
      Disembed(pos::Context::Background(), &log, d, "vendor/a.zip", dst.string()).has_value());
  EXPECT_TRUE(
      VerifyDigest(dst.string(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
          .has_value());
  EXPECT_TRUE(fs::exists(dst));
  // The file matched a moment ago, so this failure comes from the empty expectation alone.
  EXPECT_FALSE(VerifyDigest(dst.string(), "").has_value()) << "no configured digest keeps nothing";
  fs::remove_all(dir);
}

// A write or flush of the record or of an archive that fails is reported, and leaves what was
// there before: the old record, no archive (which a later start would take for a whole one).
TEST(Provision, AFailedWriteOrFlushIsReportedAndKeepsWhatWasThere) {
  if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  fs::path dir = fs::temp_directory_path() /
                 ("provision-fault-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "vendor");
  pos::log::MemoryLogger log;
  Options o;
  o.DataDirectoryPath = dir.string();
  o.BaseDirectoryPath = dir.string();
  auto p = newPaths("windows", "amd64", o);
  ASSERT_TRUE(p.has_value());
  auto prov = newDefaultProvisioner(&log);
  // Differs from the status written below, so a record that had been replaced would show in the
  // comparison.
  const std::string old_record = R"({"tovarine":{"version":"0.1"}})"
                                 "\n";
  const fs::path archive = dir / "vendor" / "a.zip";
  Disembedder d = [](const std::string&) -> pos::Result<std::string> { return std::string("abc"); };
  // Each step of a durable write is made to fail in turn: writing the data, flushing it and
  // renaming it into place. The same outcome is expected whichever step fails.
  for (const char* call : {"write", "fsync", "rename"}) {
    SCOPED_TRACE(call);
    std::ofstream(p->ProvisionStatus(), std::ios::trunc) << old_record;
    // Declared inside the loop so that its settings end with the iteration.
    platform::EnvGuard env;
    env.Set("CORVANE_FAULT_ROOTS", dir.string());
    env.Set("CORVANE_FAULT_CALL", call);
    env.Set("CORVANE_FAULT_AT", "1");
    env.Set("CORVANE_FAULT_ERROR", "EIO");
    platform::ReloadFaultInjectionForTests();
    ProvisionStatus s;
    s.tovarine = ProvisionStatusPackage{"1.0"};
    auto st = prov->updateProvisionStatus(s, *p);
    ASSERT_FALSE(st.has_value());
    // One message covers the three failing steps, because updateProvisionStatus gives any error of
    // the durable write the same prefix.
    EXPECT_NE(st.error().Text().find("creating file " + p->ProvisionStatus() + " failed"),
              std::string::npos)
        << st.error().Text();
    std::ifstream in(p->ProvisionStatus());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_record);

    // Loads the settings again, so that the archive write below meets the fault too.
    platform::ReloadFaultInjectionForTests();
    auto put = Disembed(pos::Context::Background(), &log, d, "vendor/a.zip", archive.string());
    ASSERT_FALSE(put.has_value());
    EXPECT_NE(put.error().Text().find("copying disembedded data into"), std::string::npos)
        << put.error().Text();
    EXPECT_FALSE(fs::exists(archive));
  }
  platform::ReloadFaultInjectionForTests();  // the variables are gone again
  fs::remove_all(dir);
}

// The downloader fetches over http, and fails on an error answer or a cancelled context.
TEST(Provision, CurlDownloaderFetchesAndFails) {
  httplib::Server server;
  server.Get("/a.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200000, 'z'), "application/zip");
  });
  // Binding before the thread starts makes the port known here, and the wait below keeps the first
  // request from coming before the server listens.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  fs::path dst = fs::temp_directory_path() / ("curl-dl-" + std::to_string(port));
  auto dl = CurlDownloader();

  ASSERT_TRUE(dl(pos::Context::Background(), base + "/a.zip", dst.string()).has_value());
  EXPECT_EQ(fs::file_size(dst), 200000u);
  // The downloader itself does not look whether `dst` exists; that check belongs to Download. The
  // file left by the first fetch therefore doesn't stop this request, and the 404 reaches the
  // caller.
  auto missing = dl(pos::Context::Background(), base + "/none.zip", dst.string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Text().find("404"), std::string::npos);
  auto [ctx, cancel] = pos::WithCancel(pos::Context::Background());
  // Cancelled before the call, so the transfer has no chance to finish first.
  cancel();
  EXPECT_FALSE(dl(ctx, base + "/a.zip", dst.string()).has_value());
  // A local file address must be refused, since only http and https are accepted.
  EXPECT_FALSE(dl(pos::Context::Background(), "file:///etc/hostname", dst.string()).has_value());

  // A fetched archive that could not be flushed is a failure, and is not left under its name.
  if (platform::kFaultSeam) {
    // Without this the file from the first fetch would still be there, and the absence check at
    // the end would say nothing about the failed one.
    fs::remove(dst);
    platform::EnvGuard env;
    env.Set("CORVANE_FAULT_ROOTS", dst.parent_path().string());
    env.Set("CORVANE_FAULT_PATH", dst.filename().string());
    env.Set("CORVANE_FAULT_CALL", "fsync");
    env.Set("CORVANE_FAULT_AT", "1");
    env.Set("CORVANE_FAULT_ERROR", "EIO");
    platform::ReloadFaultInjectionForTests();
    auto unflushed = dl(pos::Context::Background(), base + "/a.zip", dst.string());
    // The fault is switched off before the assertions, because a failed ASSERT leaves the test at
    // once and would skip the reload.
    env.Unset("CORVANE_FAULT_ROOTS");
    platform::ReloadFaultInjectionForTests();
    ASSERT_FALSE(unflushed.has_value());
    EXPECT_NE(unflushed.error().Text().find("writing " + dst.string() + " failed"),
              std::string::npos)
        << unflushed.error().Text();
    EXPECT_FALSE(fs::exists(dst));
  }

  // Stopping makes the listening call return; the join would otherwise wait for ever.
  server.stop();
  serve.join();
  fs::remove(dst);
}

}  // namespace
}  // namespace bridge
