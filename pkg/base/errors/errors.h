// The coded error that the worker hands to its pages: a numeric code for the page's logic and a
// message in the user's language.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/error.h"

namespace pos::errors {

class Error {
 public:
  Error() = default;
  Error(uint32_t code, std::string msg) : ErrCode(code), ErrMsg(std::move(msg)) {}

  // "code: <ErrCode in decimal>, msg: <ErrMsg>".
  std::string Text() const;

  // The compact JSON form {"errCode":N,"errMsg":"..."}, keys in this order, non-ASCII as UTF-8.
  std::string Payload() const;

  // The same value as an ordinary station error: its text is Text().
  pos::Error AsError() const { return pos::Error(Text()); }

  uint32_t ErrCode = 0;
  std::string ErrMsg;
};

}  // namespace pos::errors
