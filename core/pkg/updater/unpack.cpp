/*
 * Hands the unpacking of a bundle archive straight to utils::UnTar.
 */
#include "core/pkg/updater/unpack.h"

#include "pkg/utils/untar.h"

namespace pos::updater {

pos::Status UnpackArchive(const std::string& dest, const std::string& archive) {
  return utils::UnTar(dest, archive);
}

}  // namespace pos::updater
