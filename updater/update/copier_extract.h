// Writing out the self-update copier that the updater carries inside itself.
#pragma once

#include <string>

namespace brelvo {

// The copier's file name in the system's temporary folder.
inline constexpr const char* kCopierFileName = "Quillet";

// Writes the copier program to `path` (replacing an earlier file, never writing through a link
// placed there), executable by its owner only. False when it can't be written.
bool WriteCopierProgram(const std::string& path);

}  // namespace brelvo
