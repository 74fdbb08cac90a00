// Keeps the resources folder under the data directory in step with embedded files: when the
// checksum file is missing or differs from the embedded files' checksums, the folder is removed
// and written again by the caller's restore function.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "bridge/tovarine.h"
#include "pkg/base/log/logger.h"
#include "pkg/tovarine/options.h"

namespace pos::tovarine {

using Checksums = std::map<std::string, std::string>;  // path -> Base64 of the MD5 digest

pos::Status restoreResources(pos::log::Logger* lg, bridge::Tovarine& engine, const Asset& asset,
                             const AssetDir& assetDir, const RestoreAssets& restore,
                             const std::string& rel);

struct CheckResult {
  bool restore = false;
  std::optional<Checksums> computed;
  std::string checksumsPath;
};
pos::Result<CheckResult> checkResources(pos::log::Logger* lg, bridge::Tovarine& engine,
                                        const Asset& asset, const AssetDir& assetDir,
                                        const std::string& rel);
pos::Status checksumAssets(const Asset& asset, const AssetDir& assetDir, const std::string& path,
                           Checksums& out);
pos::Result<std::string> checksumAsset(const Asset& asset, const std::string& path);
pos::Status restoreResourcesFunc(pos::log::Logger* lg, bridge::Tovarine& engine,
                                 const std::string& rel, const RestoreAssets& restore,
                                 const std::optional<Checksums>& computed,
                                 const std::string& checksumsPath);

}  // namespace pos::tovarine
