// Texts fixed when the program is built.
#pragma once

#include <string_view>

namespace pos {

extern const std::string_view appName;             // "pos"
extern const std::string_view distribution;        // "5"
extern const std::string_view appVersion;          // "1"
extern const std::string_view debug;               // exactly "1" turns the debug features on
extern const std::string_view appIconDarwinPath;   // "resources/icon.icns"
extern const std::string_view appIconDefaultPath;  // "resources/icon.png"
// The program's file version, four dotted numbers, from the build (such as "2.4.19.7").
extern const std::string_view buildFileVersion;
// The fixed 9-character text that follows the seconds in the digest of a `lock.pid` note.
extern const std::string_view lockNoteSuffix;

// True when `debug` is exactly "1".
inline bool DebugOn() { return debug == "1"; }

}  // namespace pos
