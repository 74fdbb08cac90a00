/*
 * Identifies an installed release by hashing its `version` file.
 */
#include "pkg/utils/version_digest.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file_digest.h"

namespace pos::utils {

std::string Md5Hex(std::string_view data) {
  return platform::DigestHex(platform::DigestKind::kMd5, data);
}

std::string GetVersion(const std::string& dir) {
  // Binary mode keeps line ends as stored, so the digest covers the file's exact bytes, a trailing
  // CR LF included.
  std::ifstream in(std::filesystem::path(dir) / "version", std::ios::binary);
  if (!in) return "";
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "";
  return Md5Hex(data);
}

}  // namespace pos::utils
