// What the station's page handlers share: the answer they fill, the send function of the proxy
// link and the way they decode page payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/tovarine/operation.h"
#include "pkg/tovarine/options.h"

namespace pos::core::page {

// Answer codes of page messages.
inline constexpr int64_t kBadRequest = -400;  // bad parameters, failed proxy request
inline constexpr int64_t kExecFailed = -401;  // failed store, window or process operation

// The message type under which a page's "event.page.sendBroadcast" goes to the proxy service.
inline constexpr uint32_t kBroadcastType = 0x60002001;

// Sends one message of type `id` with the payload bytes to the proxy service; the reply's
// payload is dropped.
using SendToProxyFunc = std::function<Status(uint32_t id, std::string_view payload)>;

// One page handler: fills `ack` for the events it knows and gives true; false for any other.
using HandlerFunc = std::function<bool(tovarine::Operation& op, const tovarine::MessageIn& msg,
                                       tovarine::PayloadAck& ack)>;

// The registered window with this identifier, or none (also before the registry exists).
std::shared_ptr<tovarine::Operation> FindWindow(const std::string& id);

// A page payload (raw JSON text) as the value to send on to a page; none when it is empty or
// not JSON.
std::optional<nlohmann::ordered_json> PassOn(const std::string& payload);

// The window's OptMessageHandler over a page handler: the answer is always its PayloadAck, never
// an error.
tovarine::OptMessageHandler AsOptHandler(HandlerFunc f);

// Sets `ack` to a failure with `code` and `text`.
void SetFail(tovarine::PayloadAck& ack, int64_t code, std::string text);

// The page payload parsed as JSON; the decoder's message on failure (also for a missing payload).
Result<nlohmann::json> DecodePayload(const tovarine::MessageIn& msg);

// True when the message carries a payload.
bool HasPayload(const tovarine::MessageIn& msg);

// Fills the answer of "event.page.listPrinter": {"list": [...], "select": ""}, or -401 and the
// spooler's error.
void handleListPrinter(tovarine::PayloadAck& ack);

}  // namespace pos::core::page
