/*
 * Decides whether the resources folder still matches the embedded files and, when it doesn't,
 * removes it and has it written again. restoreResources is the entry: checkResources hashes the
 * embedded files and compares them with the checksums file stored in the folder, and its result
 * tells restoreResourcesFunc what to write. The restored files themselves are not read back; the
 * stored list alone speaks for them, so it may appear only after the files it describes.
 */
#include "pkg/tovarine/restore.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <filesystem>

#include "platform/durable_write.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"

namespace pos::tovarine {
namespace fs = std::filesystem;

namespace {

std::string Base64(const unsigned char* data, int n) {
  // A 16-byte MD5 digest gives 4 * ((16 + 2) / 3) = 24 characters. EVP_EncodeBlock also writes a
  // closing NUL after them, which lands on the string's own terminator, and returns the length
  // without it.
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

// Walks the embedded tree depth first and adds one entry per file, keyed by its joined path. There
// is no separate test for a file: a path that assetDir cannot list is read as one, so a wrong path
// surfaces as a failed read. An empty folder adds nothing.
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
  // Hashed before the folder is looked at, because even a missing folder needs the sums for its
  // new checksums file. Without both functions computed stays empty, which leads to a restore each
  // time.
  if (asset && assetDir) {
    Checksums c;
    if (auto st = checksumAssets(asset, assetDir, rel, c); !st) {
      return pos::Fail(pos::Wrap("getting checksum of assets failed", st.error()));
    }
    r.computed = std::move(c);
  }
  auto info = platform::LookAt(folder);
  if (!info) return pos::Fail(fmt::format("stating {} failed: {}", folder, info.error().message()));
  bool exists = info->Exists();
  auto restore = [&](const std::string& why) {
    lg->Debug(why);
    r.restore = true;
    return r;
  };
  if (!exists) return restore("Resources folder doesn't exist, restoring resources...");
  if (!r.computed) return restore("No computed checksums, restoring resources...");
  info = platform::LookAt(r.checksumsPath);
  if (!info) {
    return pos::Fail(fmt::format("stating {} failed: {}", r.checksumsPath, info.error().message()));
  }
  if (!info->Exists()) return restore("Checksums file doesn't exist, restoring resources...");
  auto bytes = platform::ReadFileBytes(r.checksumsPath);
  if (!bytes) {
    return pos::Fail(
        fmt::format("opening {} failed: {}", r.checksumsPath, bytes.error().message()));
  }
  Checksums stored;
  try {
    // Text that is not JSON and JSON that is not a map of strings both throw here; the caller gets
    // an error, not a restore.
    auto j = nlohmann::json::parse(*bytes);
    stored = j.get<Checksums>();
  } catch (const std::exception& e) {
    return pos::Fail(pos::Wrap("unmarshaling checksums failed", pos::Error(e.what())));
  }
  // With equal counts, finding each computed path among the stored ones proves that the two sets
  // of paths are the same. Stored {a, b} against computed {a, c} passes this test and stops at c
  // below.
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
  // Takes the old checksums file along, as it lies in this folder, so a failure in a later step
  // leaves no old list that could pass for a finished restore.
  if (std::error_code ec = platform::RemoveTree(folder)) {
    return pos::Fail(fmt::format("removing {} failed: {}", folder, ec.message()));
  }
  // The checksums file says that the folder holds the embedded files: it is written only once
  // they are on the disk, so that a power cut never leaves it naming files that were lost.
  std::optional<platform::DurableTree> tree;
  // tree is set exactly when computed is, which the Sync below relies on; it begins before the
  // restore so that the restore's writes come between the two.
  if (computed) {
    auto begun = platform::DurableTree::Begin(folder);
    if (!begun) {
      return pos::Fail(fmt::format("watching {} failed: {}", folder, begun.error().message()));
    }
    tree = std::move(*begun);
  }
  lg->Debugf("Restoring resources in {}", folder);
  if (auto st = restore(engine.Paths().DataDirectory(), rel); !st) {
    return pos::Fail(
        pos::Wrap(fmt::format("restoring resources in {} failed", folder), st.error()));
  }
  if (computed) {
    if (std::error_code ec = tree->Sync()) {
      return pos::Fail(fmt::format("flushing {} failed: {}", folder, ec.message()));
    }
    nlohmann::json j = *computed;  // std::map: keys in sorted order
    if (std::error_code ec = platform::WriteFileDurably(
            checksumsPath, bridge::EscapeHtmlInJson(j.dump()) + "\n", 0666)) {
      return pos::Fail(fmt::format("creating {} failed: {}", checksumsPath, ec.message()));
    }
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
