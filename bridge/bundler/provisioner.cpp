/*
 * Binds the generic disembedder provisioner to the two archive names fixed in the header.
 */
#include "bridge/bundler/provisioner.h"

namespace bundler {

std::unique_ptr<bridge::Provisioner> NewProvisioner(bridge::Disembedder d, pos::log::Logger* l) {
  return bridge::NewDisembedderProvisioner(std::move(d), kTovarineAsset, kElectronAsset, l);
}

}  // namespace bundler
