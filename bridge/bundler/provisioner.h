// The bridge provisioner over the runtime archives that a program carries as embedded assets.
#pragma once

#include <memory>

#include "bridge/provision.h"
#include "pkg/base/log/logger.h"

namespace bundler {

// Asset names of the two archives, as the program embeds them.
inline constexpr const char* kTovarineAsset = "vendor/tovarine.zip";
inline constexpr const char* kElectronAsset = "vendor/electron.zip";

// A provisioner whose movers copy the two assets (kTovarineAsset, kElectronAsset) read through `d`.
std::unique_ptr<bridge::Provisioner> NewProvisioner(bridge::Disembedder d, pos::log::Logger* l);

}  // namespace bundler
