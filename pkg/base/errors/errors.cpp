#include "pkg/base/errors/errors.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace pos::errors {

std::string Error::Text() const { return fmt::format("code: {}, msg: {}", ErrCode, ErrMsg); }

std::string Error::Payload() const {
  // ordered_json keeps the keys in insertion order; replace keeps invalid UTF-8 from throwing.
  nlohmann::ordered_json j;
  j["errCode"] = ErrCode;
  j["errMsg"] = ErrMsg;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pos::errors
