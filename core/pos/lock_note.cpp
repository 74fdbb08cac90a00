/*
 * Builds the lock.pid note with the same digest input that AcceptNote computes again; for 101 that
 * is 3 digits, a comma and 32 hex digits, 36 characters.
 */
#include "core/pos/lock_note.h"

#include <fmt/format.h>

#include "pkg/settings.h"
#include "pkg/utils/version_digest.h"

namespace pos::core {

std::string MakeLockNote(int64_t seconds) {
  std::string secs = fmt::format("{}", seconds);
  return secs + "," + utils::Md5Hex(secs + std::string(lockNoteSuffix));
}

}  // namespace pos::core
