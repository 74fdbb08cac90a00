/*
 * Turns text into a JSON value and then copies single members out of it into typed variables.
 * ParseJson checks the nesting before the recursive work starts. The GetField overloads look
 * members up through FindKey, and the integer ones share GetInt, which checks the range of the
 * target type before it assigns. No state is kept between calls.
 */
#include "pkg/base/coding/lenient_json.h"

#include <fmt/format.h>

#include <limits>

#include "pkg/base/coding/json_depth.h"

namespace pos::coding {

namespace {

// Folds ASCII letters only; other bytes, such as those of accented UTF-8 letters, must match
// exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

Error TypeError(std::string_view key, const nlohmann::json& v, std::string_view want) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want));
}

// The parser stores non-negative integers as unsigned and negative ones as signed, hence the two
// branches. 3000000000 fits a uint32_t but fails for an int32_t, whose maximum is 2147483647.
// Floating-point values such as 1.0 reach the last line and fail.
template <class Int>
Status GetInt(const nlohmann::json& obj, std::string_view key, Int& out, std::string_view name) {
  const nlohmann::json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  // Must come before the is_number_integer test, which is also true for unsigned values; a number
  // above the int64_t maximum would otherwise be read as negative.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      return Fail(TypeError(key, *v, name));
    }
    out = static_cast<Int>(u);
    return {};
  }
  if (v->is_number_integer()) {
    int64_t s = v->get<int64_t>();
    if constexpr (std::numeric_limits<Int>::is_signed) {
      if (s < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
          s > static_cast<int64_t>(std::numeric_limits<Int>::max())) {
        return Fail(TypeError(key, *v, name));
      }
    } else {
      if (s < 0) return Fail(TypeError(key, *v, name));
    }
    out = static_cast<Int>(s);
    return {};
  }
  return Fail(TypeError(key, *v, name));
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text) {
  if (auto st = CheckNesting(text); !st) return Fail(st.error());
  // With exceptions turned off, bad input gives a discarded value that carries no message.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    // Run the throwing parser only to obtain its message.
    try {
      nlohmann::json unused = nlohmann::json::parse(text);
      (void)unused;
    } catch (const nlohmann::json::exception& e) {
      return Fail(Error(e.what()));
    }
    return Fail(Error("invalid JSON"));
  }
  return j;
}

const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  // Objects iterate in sorted key order, so when "NAME" and "Name" are both present and "name" is
  // asked for, "NAME" is found first.
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

Status GetField(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const nlohmann::json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Fail(TypeError(key, *v, "string"));
  out = v->get<std::string>();
  return {};
}

Status GetField(const nlohmann::json& obj, std::string_view key, bool& out) {
  const nlohmann::json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return Fail(TypeError(key, *v, "bool"));
  out = v->get<bool>();
  return {};
}

Status GetField(const nlohmann::json& obj, std::string_view key, int64_t& out) {
  return GetInt(obj, key, out, "int64");
}
Status GetField(const nlohmann::json& obj, std::string_view key, int32_t& out) {
  return GetInt(obj, key, out, "int32");
}
Status GetField(const nlohmann::json& obj, std::string_view key, uint32_t& out) {
  return GetInt(obj, key, out, "uint32");
}
Status GetField(const nlohmann::json& obj, std::string_view key, uint64_t& out) {
  return GetInt(obj, key, out, "uint64");
}

// FindKey gives nullptr for an array or a number just as for an absent key, so GetField would
// succeed on them without reading anything; this check is what tells them apart from an object.
Status RequireObject(const nlohmann::json& j) {
  if (j.is_object() || j.is_null()) return {};
  return Fail(Error(fmt::format("json: cannot unmarshal {} into a record", j.type_name())));
}

}  // namespace pos::coding
