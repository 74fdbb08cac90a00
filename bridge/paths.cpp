/*
 * Turns the options and an operating system and architecture pair into a filled-in Paths record,
 * purely by computing names. newPaths settles the base folder first, because the data folder may
 * fall back to it, and then derives the icon, vendor and archive locations from the data folder.
 * Nothing is created or checked for existence here, so success says only that the names could be
 * worked out.
 */
#include "bridge/paths.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "bridge/tovarine.h"
#include "platform/process.h"

namespace bridge {
namespace fs = std::filesystem;

namespace {

// Starts from the current directory and folds dots by text alone, without resolving links: in /w,
// "a/../b" gives "/w/b".
pos::Result<std::string> Absolute(const std::string& p) {
  std::error_code ec;
  auto a = fs::absolute(p, ec);
  if (ec) return pos::Fail(pos::Error(ec.message()));
  return a.lexically_normal().string();
}

// An absolute `b` replaces `a` altogether, by the rule of the path operator.
std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

}  // namespace

pos::Result<Paths> newPaths(const std::string& os, const std::string& arch, const Options& o) {
  Paths p;
  // Base folder.
  {
    std::string base = o.BaseDirectoryPath;
    if (base.empty()) {
      auto exe = platform::ExecutablePath();
      if (!exe) {
        return pos::Fail(pos::Wrap(
            "initializing base directory failed",
            pos::Wrap("retrieving executable path failed", pos::Error(exe.error().message()))));
      }
      base = fs::path(*exe).parent_path().string();
    }
    auto abs = Absolute(base);
    if (!abs) {
      return pos::Fail(pos::Wrap("initializing base directory failed",
                                 pos::Wrap("computing absolute path failed", abs.error())));
    }
    p.baseDirectory_ = *abs;
  }
  // Data folder.
  if (!o.DataDirectoryPath.empty()) {
    auto abs = Absolute(o.DataDirectoryPath);
    if (!abs) {
      return pos::Fail(pos::Wrap(
          "initializing data directory failed",
          pos::Wrap(fmt::format("computing absolute path of {} failed", o.DataDirectoryPath),
                    abs.error())));
    }
    p.dataDirectory_ = *abs;
  } else if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
    // An empty APPDATA counts as unset. With /home/u/appdata and the name "pos" the folder is
    // /home/u/appdata/pos.
    p.dataDirectory_ = Join(appdata, o.AppName);
  } else {
    p.dataDirectory_ = p.baseDirectory_;
  }
  auto icon = [&](const std::string& v) {
    // An empty icon path must stay empty: joining it would yield the data folder with a trailing
    // slash.
    if (v.empty() || fs::path(v).is_absolute()) return v;
    return Join(p.dataDirectory_, v);
  };
  p.appIconDarwinSrc_ = icon(o.AppIconDarwinPath);
  p.appIconDefaultSrc_ = icon(o.AppIconDefaultPath);

  const std::string& V = p.vendorDirectory_ = Join(p.dataDirectory_, "vendor");
  p.provisionStatus_ = Join(V, "status.json");
  p.tovarineDirectory_ = Join(V, "tovarine");
  p.tovarineApplication_ = Join(p.tovarineDirectory_, "main.js");
  p.tovarineDownloadSrc_ = fmt::format("{}/v{}.zip", kTovarineArchiveLocation, o.VersionTovarine);
  p.tovarineDownloadDst_ = Join(V, fmt::format("tovarine-v{}.zip", o.VersionTovarine));
  // The path runs on past the zip's own name into a folder: version 1.0 gives
  // vendor/tovarine-v1.0.zip/tovarine-1.0, with the "v" only in the file name.
  p.tovarineUnzipSrc_ = Join(p.tovarineDownloadDst_, fmt::format("tovarine-{}", o.VersionTovarine));
  p.electronDirectory_ = Join(V, fmt::format("electron-{}-{}", os, arch));
  p.electronDownloadSrc_ =
      fmt::format("{}/electron/electron/releases/download/v{}/electron-v{}-{}-{}.zip",
                  kElectronReleaseHost, o.VersionElectron, o.VersionElectron, "win32", "x64");
  p.electronDownloadDst_ =
      Join(V, fmt::format("electron-{}-{}-v{}.zip", os, arch, o.VersionElectron));
  p.electronUnzipSrc_ = p.electronDownloadDst_;
  p.appExecutable_ = Join(p.electronDirectory_, std::string("electron") + kExecutableSuffix);
  return p;
}

}  // namespace bridge
