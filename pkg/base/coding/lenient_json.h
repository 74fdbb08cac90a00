// Lenient decoding of JSON objects from peers: keys match without regard to letter case (an
// exact match wins), keys the record lacks are ignored, missing keys leave the field as it was.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace pos::coding {

// Parses `text` as JSON; fails with the parser's message, or when it nests deeper than
// kMaxJsonDepth (see CheckNesting).
Result<nlohmann::json> ParseJson(std::string_view text);

// The value under `key` in the object `obj`, or nullptr when absent or when `obj` is no object.
const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key);

// Reads the value under `key` into `out`. Absent keys and JSON null leave `out` unchanged; a value
// of the wrong type or out of range fails and leaves `out` unchanged.
Status GetField(const nlohmann::json& obj, std::string_view key, std::string& out);
Status GetField(const nlohmann::json& obj, std::string_view key, bool& out);
Status GetField(const nlohmann::json& obj, std::string_view key, int64_t& out);
Status GetField(const nlohmann::json& obj, std::string_view key, int32_t& out);
Status GetField(const nlohmann::json& obj, std::string_view key, uint32_t& out);
Status GetField(const nlohmann::json& obj, std::string_view key, uint64_t& out);

// Fails unless `j` is an object (or null, which decodes to nothing).
Status RequireObject(const nlohmann::json& j);

}  // namespace pos::coding
