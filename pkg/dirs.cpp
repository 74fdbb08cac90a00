#include "pkg/dirs.h"

#include <filesystem>

#include "pkg/utils/exec_dir.h"

namespace pos {

namespace {

// Fixed at build time when set; not set in this build.
constexpr const char* kBuildBaseDir = "";
constexpr const char* kBuildDataDir = "";

struct Dirs {
  std::string base, root, data, assets;
};

const Dirs& Get() {
  static const Dirs dirs = [] {
    namespace fs = std::filesystem;
    Dirs d;
    d.base = kBuildBaseDir;
    if (d.base.empty()) {
      if (auto dir = utils::GetExecDir()) d.base = *dir;
    }
    d.root = fs::path(d.base).parent_path().string();
    if (d.root.empty()) d.root = ".";
    d.data = kBuildDataDir;
    if (d.data.empty()) d.data = d.base;
    d.assets = (fs::path(d.data) / "resources").string();
    return d;
  }();
  return dirs;
}

// Computed before main so that every later reader sees the same values.
[[maybe_unused]] const Dirs& kComputedAtStart = Get();

}  // namespace

const std::string& baseDir() { return Get().base; }
const std::string& rootDir() { return Get().root; }
const std::string& dataDir() { return Get().data; }
const std::string& assetsRoot() { return Get().assets; }

}  // namespace pos
