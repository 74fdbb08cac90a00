// One message of the proxy link, and the payload of an error reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace pos::xnet {

struct Message {
  Context Ctx = Context::Background();  // carried for the caller; the link never reads it
  uint64_t MsgID = 0;                   // a reply carries the number of the request it answers
  uint32_t ReqCrcId = 0;                // type identifier of a request or push
  std::string ReqData;                  // payload of a request or push (JSON text)
  uint32_t ResCrcId = 0;                // type identifier of a reply
  std::string ResData;                  // payload of a normal reply (JSON text)
  int64_t SndTime = 0;                  // carried for the caller; the link never reads it
  uint32_t ErrCode = 0;                 // code of an error reply
  std::optional<Error> Err;             // set for an error reply
  bool Reply = false;                   // true for a reply, false for a request or push
  // Not on the wire: the payloads of this message and of its reply carry a secret (the login's
  // token), so no log line of the link prints them.
  bool Secret = false;
};

using MessagePtr = std::shared_ptr<Message>;

// The payload of an error reply: {"err_code": N, "err_msg": "..."}.
struct LinkError {
  uint32_t err_code = 0;
  std::string err_msg;

  // Compact JSON with the two keys in this order.
  std::string ToJson() const;
  // Decodes leniently (keys in any letter case, unknown keys ignored). On a failure `out` keeps
  // whatever could be read and the decoder's error is returned.
  static Status FromJson(std::string_view json, LinkError& out);
};

}  // namespace pos::xnet
