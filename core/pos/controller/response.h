// The JSON answer of the loopback HTTP routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace pos::core::controller {

struct Response {
  uint32_t code = 0;
  std::string msg;
  // The data as JSON text, embedded as the same value (keys and numbers unchanged); none leaves
  // the key out.
  std::optional<std::string> data;
};

// The compact JSON text {"code":..,"msg":..,"data":..} with "<", ">" and "&" inside strings
// written as \u003c, \u003e and \u0026. Fails when `data` is not valid JSON text.
Result<std::string> EncodeResponse(const Response& r);

// True when `text` is one valid JSON value (white space around it allowed).
bool IsJson(std::string_view text);

// `json` with the white space between tokens removed and "<", ">", "&" inside strings escaped;
// `json` must be valid JSON text.
std::string CompactJson(std::string_view json);

}  // namespace pos::core::controller
