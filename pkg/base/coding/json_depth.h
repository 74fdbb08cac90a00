// A bound on how deeply JSON from outside may nest. A parsed value is copied, compared and
// written by recursion, one level of the call stack per level of nesting; texts nested deeper
// than the bound are refused before they are parsed.
#pragma once

#include <string_view>

#include "pkg/base/error.h"

namespace pos::coding {

// The deepest nesting of arrays and objects accepted from peers, pages and services.
inline constexpr int kMaxJsonDepth = 512;

// Fails when arrays and objects in `text` nest deeper than `limit`. Brackets inside strings do
// not count. Linear in the text's length, with no recursion; says nothing of whether it parses.
Status CheckNesting(std::string_view text, int limit = kMaxJsonDepth);

}  // namespace pos::coding
