/*
 * Turns an error reply's payload into JSON text and back.
 */
#include "pkg/xnet/message.h"

#include <nlohmann/json.hpp>

#include "pkg/base/coding/lenient_json.h"

namespace pos::xnet {

std::string LinkError::ToJson() const {
  nlohmann::ordered_json j;
  j["err_code"] = err_code;
  j["err_msg"] = err_msg;
  // Invalid UTF-8 in err_msg is replaced; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status LinkError::FromJson(std::string_view json, LinkError& out) {
  auto j = coding::ParseJson(json);
  if (!j) return Fail(j.error());
  if (auto st = coding::RequireObject(*j); !st) return st;
  Status first;
  if (auto st = coding::GetField(*j, "err_code", out.err_code); !st) first = st;
  // Read even when err_code failed, so out keeps the text; the earlier error is the one returned.
  if (auto st = coding::GetField(*j, "err_msg", out.err_msg); !st && first) first = st;
  return first;
}

}  // namespace pos::xnet
