// Replacing every occurrence of a text inside another.
#pragma once

#include <string>
#include <string_view>

namespace brelvo {

// Replaces every occurrence of `from` in `text` by `to`, left to right, in one pass: text that a
// replacement inserts is not searched again. An empty `from` changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace brelvo
