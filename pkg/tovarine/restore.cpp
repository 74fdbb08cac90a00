#include "pkg/tovarine/restore.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "platform/file_digest.h"

namespace pos::tovarine {
namespace fs = std::filesystem;

namespace {

std::string Base64(const unsigned char* data, int n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

}  // namespace

pos::Result<std::string> checksumAsset(const Asset& asset, const std::string& path) {
  auto data = asset(path);
  if (!data)
    return pos::Fail(
        pos::Wrap(fmt::format("getting data from asset {} failed", path), data.error()));
  std::string md = platform::DigestBytes(platform::DigestKind::kMd5, *data);
  if (md.empty()) return pos::Fail(fmt::format("writing data of asset {} to hash failed", path));
  return Base64(reinterpret_cast<const unsigned char*>(md.data()), static_cast<int>(md.size()));
}

pos::Status checksumAssets(const Asset& asset, const AssetDir& assetDir, const std::string& path,
                           Checksums& out) {
  auto names = assetDir(path);
  if (!names) {
    auto sum = checksumAsset(asset, path);
    if (!sum)
      return pos::Fail(pos::Wrap(fmt::format("getting checksum of {} failed", path), sum.error()));
    out[path] = *sum;
    return {};
  }
  for (const auto& name : *names) {
    if (auto st = checksumAssets(asset, assetDir, Join(path, name), out); !st) {
      return pos::Fail(
          pos::Wrap(fmt::format("getting checksum of assets in {} failed", path), st.error()));
    }
  }
  return {};
}

pos::Result<CheckResult> checkResources(pos::log::Logger* lg, bridge::Tovarine& engine,
                                        const Asset& asset, const AssetDir& assetDir,
                                        const std::string& rel) {
  CheckResult r;
  std::string folder = Join(engine.Paths().DataDirectory(), rel);
  r.checksumsPath = Join(folder, "checksums.json");
  if (asset && assetDir) {
    Checksums c;
    if (auto st = checksumAssets(asset, assetDir, rel, c); !st) {
      return pos::Fail(pos::Wrap("getting checksum of assets failed", st.error()));
    }
    r.computed = std::move(c);
  }
  std::error_code ec;
  bool exists = fs::exists(folder, ec);
  if (ec) return pos::Fail(fmt::format("stating {} failed: {}", folder, ec.message()));
  auto restore = [&](const std::string& why) {
    lg->Debug(why);
    r.restore = true;
    return r;
  };
  if (!exists) return restore("Resources folder doesn't exist, restoring resources...");
  if (!r.computed) return restore("No computed checksums, restoring resources...");
  exists = fs::exists(r.checksumsPath, ec);
  if (ec) return pos::Fail(fmt::format("stating {} failed: {}", r.checksumsPath, ec.message()));
  if (!exists) return restore("Checksums file doesn't exist, restoring resources...");
  std::ifstream in(r.checksumsPath, std::ios::binary);
  if (!in) return pos::Fail(fmt::format("opening {} failed", r.checksumsPath));
  Checksums stored;
  try {
    auto j = nlohmann::json::parse(in);
    stored = j.get<Checksums>();
  } catch (const std::exception& e) {
    return pos::Fail(pos::Wrap("unmarshaling checksums failed", pos::Error(e.what())));
  }
  if (stored.size() != r.computed->size()) {
    return restore(
        fmt::format("{} paths in unmarshaled checksums != {} paths in computed checksums, "
                    "restoring resources...",
                    stored.size(), r.computed->size()));
  }
  for (const auto& [path, sum] : *r.computed) {
    auto it = stored.find(path);
    if (it == stored.end()) {
      return restore(fmt::format(
          "Path {} doesn't exist in unmarshaled checksums, restoring resources...", path));
    }
    if (it->second != sum) {
      return restore(fmt::format(
          "Unmarshaled checksum ({}) != computed checksum ({}) for path {}, restoring resources...",
          it->second, sum, path));
    }
  }
  return r;
}

pos::Status restoreResourcesFunc(pos::log::Logger* lg, bridge::Tovarine& engine,
                                 const std::string& rel, const RestoreAssets& restore,
                                 const std::optional<Checksums>& computed,
                                 const std::string& checksumsPath) {
  std::string folder = Join(engine.Paths().DataDirectory(), rel);
  lg->Debugf("Removing {}", folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return pos::Fail(fmt::format("removing {} failed: {}", folder, ec.message()));
  lg->Debugf("Restoring resources in {}", folder);
  if (auto st = restore(engine.Paths().DataDirectory(), rel); !st) {
    return pos::Fail(
        pos::Wrap(fmt::format("restoring resources in {} failed", folder), st.error()));
  }
  if (computed) {
    std::ofstream out(checksumsPath, std::ios::binary | std::ios::trunc);
    if (!out) return pos::Fail(fmt::format("creating {} failed", checksumsPath));
    nlohmann::json j = *computed;  // std::map: keys in sorted order
    out << bridge::EscapeHtmlInJson(j.dump()) << "\n";
    if (!out)
      return pos::Fail(fmt::format("marshaling checksums failed: writing {}", checksumsPath));
  }
  return {};
}

pos::Status restoreResources(pos::log::Logger* lg, bridge::Tovarine& engine, const Asset& asset,
                             const AssetDir& assetDir, const RestoreAssets& restore,
                             const std::string& rel) {
  auto c = checkResources(lg, engine, asset, assetDir, rel);
  if (!c) return pos::Fail(pos::Wrap("checking resources failed", c.error()));
  if (c->restore) {
    if (auto st = restoreResourcesFunc(lg, engine, rel, restore, c->computed, c->checksumsPath);
        !st) {
      return pos::Fail(pos::Wrap("restoring resources failed", st.error()));
    }
    return {};
  }
  lg->Debug("Skipping restoring resources...");
  return {};
}

}  // namespace pos::tovarine
