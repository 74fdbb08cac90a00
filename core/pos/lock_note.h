// The note that a second worker writes into lock.pid for the first one.
#pragma once

#include <cstdint>
#include <string>

namespace pos::core {

// The note file's name, in the executable's folder.
inline constexpr const char* kLockFileName = "lock.pid";

// "<seconds>,<md5 of the seconds text and the build's 9-character suffix, lower-case hex>".
std::string MakeLockNote(int64_t seconds);

}  // namespace pos::core
