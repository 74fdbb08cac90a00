#include "pkg/utils/exist.h"

#include <filesystem>
#include <system_error>

namespace pos::utils {

namespace fs = std::filesystem;

bool ExistDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Result<bool> Exist(const std::string& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
  return Fail(Error::FromErrno(ec.value(), fmt::format("stat {}", path)));
}

}  // namespace pos::utils
