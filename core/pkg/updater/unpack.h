// Unpacking a bundle archive (gzip-compressed tar) into a folder.
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace pos::updater {

// Extracts `archive` into `dest` (UnTar); unpacked files keep at most the permission
// bits 0777 (no set-user-id, set-group-id or sticky bit).
pos::Status UnpackArchive(const std::string& dest, const std::string& archive);

}  // namespace pos::updater
