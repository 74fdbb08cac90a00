// Path tests.
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace pos::utils {

// True when `path` exists and is a folder; false when it is not or cannot be examined.
bool ExistDir(const std::string& path);

// True when `path` exists; false with no error when it does not; the error when the test fails
// otherwise (for example for lack of access).
Result<bool> Exist(const std::string& path);

}  // namespace pos::utils
