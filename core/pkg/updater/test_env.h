// Test fixture of the release checks: a scratch installation (root/pos/resources) that the
// settings point at, and small file helpers.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "core/pkg/updater/resource_status.h"
#include "core/pkg/updater/settings.h"
#include "pkg/base/log/memory_logger.h"
#include "platform/file_digest.h"

namespace pos::updater::testing {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A folder holding one file "index.html" with `content`.
inline void MakeBundle(const fs::path& dir, std::string_view content) {
  fs::create_directories(dir);
  WriteText(dir / "index.html", content);
}

// What the preparation of a bundle from MakeBundle records of it: its keys in status.json.
inline std::string Recorded(std::string_view content) {
  std::string list = fmt::format("f {} index.html\n", content.size());
  return fmt::format(R"("entries":1,"manifest":"{}")",
                     platform::DigestHex(platform::DigestKind::kSha256, list));
}

// Every file and folder below `dir` with its content ("<dir>" for a folder).
inline std::map<std::string, std::string> TreeOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    out[fs::relative(e.path(), dir).string()] =
        e.is_regular_file() ? ReadText(e.path()) : std::string("<dir>");
  }
  return out;
}

class UpdaterEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ =
        fs::temp_directory_path() / ("updater-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "pos" / "resources");
    settings_ = DefaultSettings();
    settings_.root_dir = root_.string();
    settings_.resource_dir = Res().string();
    SetSettings(settings_);
    ResetStateForTests();
  }
  void TearDown() override {
    ResetStateForTests();
    SetSettings(DefaultSettings());
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path Res() const { return root_ / "pos" / "resources"; }
  void Apply() { SetSettings(settings_); }

  fs::path root_;
  Settings settings_;
  log::MemoryLogger log_;
};

}  // namespace pos::updater::testing
