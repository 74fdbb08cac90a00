#include "core/pkg/updater/unpack.h"

#include <filesystem>

#include "pkg/utils/untar.h"

namespace pos::updater {

namespace {

namespace fs = std::filesystem;

void ClampPermissions(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || fs::is_symlink(st)) return;
  auto perms = st.permissions();
  if ((perms & ~fs::perms::all) != fs::perms::none) {
    fs::permissions(p, perms & fs::perms::all, fs::perm_options::replace, ec);
  }
}

}  // namespace

pos::Status UnpackArchive(const std::string& dest, const std::string& archive) {
  auto st = utils::UnTar(dest, archive);
  std::error_code ec;
  ClampPermissions(dest);
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    ClampPermissions(it->path());
  }
  return st;
}

}  // namespace pos::updater
