// What an unpacked bundle holds, recorded when it is prepared and compared at start: an empty or
// short file (a power cut after the names reached the disk but before the bytes) is seen.
#pragma once

#include <cstdint>
#include <string>

#include "core/pkg/updater/records.h"
#include "pkg/base/error.h"

namespace pos::updater {

struct BundleManifest {
  int64_t entries = 0;  // files, folders and links below the bundle's folder
  // SHA-256 (lower-case hexadecimal) of the list of every entry's path, kind and, for a file,
  // size, in the order of the paths.
  std::string digest;
};

// Walks the bundle's folder (links are not followed).
Result<BundleManifest> ReadBundleManifest(const std::string& dir);

// Compares the folder with what `record` names (entries and manifest recorded at preparation):
// the empty text when they match, else what differs (a record without a manifest never
// matches). An error only when the folder could not be read.
Result<std::string> CompareBundle(const std::string& dir, const DistStatus& record);

}  // namespace pos::updater
