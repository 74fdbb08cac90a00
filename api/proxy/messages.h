// Records and type identifiers of the proxy link's messages.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace pos::api::proxy {

// Type identifiers of the messages the station itself builds or handles.
inline constexpr uint32_t kPingReq = 0x6000001;
inline constexpr uint32_t kLoginReq = 0x6000003;
inline constexpr uint32_t kSendBroadcastReq = 0x60002001;  // page broadcast to the proxy
inline constexpr uint32_t kBroadcastPush = 0x60002002;     // broadcast pushed to the windows
inline constexpr uint32_t kSendImsReq = 0xa0002004;
inline constexpr uint32_t kActiveEnableReq = 0xa0002009;
inline constexpr uint32_t kVersionReq = 0xa0002010;   // current release (InfoVersion)
inline constexpr uint32_t kVersionPush = 0xa0002011;  // "check the release now"
inline constexpr uint32_t kPrintPush = 0xa0000011;

// The login request: {"Token": token}, the key written exactly so.
struct LoginReq {
  std::string Token;
  std::string ToJson() const;
};

// The login reply; both fields optional.
struct LoginRes {
  std::string token;
  std::string clientID;
  // Decodes leniently; fails on text that is not a JSON object or on a field of the wrong type.
  static Result<LoginRes> FromJson(std::string_view json);
};

// The ping reply.
struct PingRes {
  int32_t wx_connected = 0;
  static Result<PingRes> FromJson(std::string_view json);
};

// The payload of the broadcast push: the target window ("all", "main", "secondary") and a
// JSON value passed to the page unchanged.
struct SendBroadcastReq {
  std::string windows_name;
  nlohmann::json payload;
  static Result<SendBroadcastReq> FromJson(std::string_view json);
};

}  // namespace pos::api::proxy
