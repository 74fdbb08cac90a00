// Extraction of gzip-compressed tar archives (the front-end bundle).
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace pos::utils {

// Extracts the archive at `archive` into the folder `dest`, creating `dest` when it is missing.
// Regular files are created or truncated with the entry's permission bits (at most 0777); their
// folder must exist already (folders come from folder entries only). Links, devices and the like
// are skipped. An entry that would land outside `dest` (absolute name, drive letter, ".." that
// climbs out) ends the extraction with an error before anything of it is written. Stops at the
// first failing entry and leaves what was written so far.
Status UnTar(const std::string& dest, const std::string& archive);

}  // namespace pos::utils
