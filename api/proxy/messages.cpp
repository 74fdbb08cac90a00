/*
 * Turns the link's records into JSON text and back. The decoders get an object from ParseObject,
 * fill a default record field by field and return at the first error, so a caller gets either a
 * complete record or an error.
 */
#include "api/proxy/messages.h"

#include "pkg/base/coding/lenient_json.h"

namespace pos::api::proxy {

namespace {

Result<nlohmann::json> ParseObject(std::string_view text) {
  auto j = coding::ParseJson(text);
  if (!j) return j;
  // Valid JSON of another kind, such as [1], has to stop here before the field lookups.
  if (auto st = coding::RequireObject(*j); !st) return Fail(st.error());
  return j;
}

}  // namespace

std::string LoginReq::ToJson() const {
  nlohmann::json j;
  j["Token"] = Token;
  // Bytes that are not valid UTF-8 become the replacement character; the library's default handler
  // would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<LoginRes> LoginRes::FromJson(std::string_view json) {
  auto j = ParseObject(json);
  if (!j) return Fail(j.error());
  LoginRes r;
  if (auto st = coding::GetField(*j, "token", r.token); !st) return Fail(st.error());
  if (auto st = coding::GetField(*j, "clientID", r.clientID); !st) return Fail(st.error());
  return r;
}

Result<PingRes> PingRes::FromJson(std::string_view json) {
  auto j = ParseObject(json);
  if (!j) return Fail(j.error());
  PingRes r;
  if (auto st = coding::GetField(*j, "wx_connected", r.wx_connected); !st) return Fail(st.error());
  return r;
}

Result<SendBroadcastReq> SendBroadcastReq::FromJson(std::string_view json) {
  auto j = ParseObject(json);
  if (!j) return Fail(j.error());
  SendBroadcastReq r;
  if (auto st = coding::GetField(*j, "windows_name", r.windows_name); !st) {
    return Fail(st.error());
  }
  // A missing payload is no error and leaves a null JSON value; a present one is copied whatever
  // its type.
  if (const auto* p = coding::FindKey(*j, "payload")) r.payload = *p;
  return r;
}

}  // namespace pos::api::proxy
