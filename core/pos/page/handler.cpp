/*
 * Holds the common steps of the page handlers. A handler fills a PayloadAck and says whether it
 * knew the event; AsOptHandler turns both into the window's result, and the other helpers decode
 * payloads, find windows and record failures in the ack.
 */
#include "core/pos/page/handler.h"

#include "core/pos/printer/printer.h"
#include "pkg/base/coding/lenient_json.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::core::page {

std::shared_ptr<tovarine::Operation> FindWindow(const std::string& id) {
  auto* wm = tovarine::Manager();
  return wm ? wm->GetWindByID(id) : nullptr;
}

std::optional<nlohmann::ordered_json> PassOn(const std::string& payload) {
  if (payload.empty()) return std::nullopt;
  // The last argument turns exceptions off; bad text then gives a discarded value, which the next
  // line tests.
  auto j = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

tovarine::OptMessageHandler AsOptHandler(HandlerFunc f) {
  return [f = std::move(f)](tovarine::Operation& op, const tovarine::MessageIn& msg) {
    // A new ack for each message, so no error or data carries over from the one before.
    tovarine::PayloadAck ack;
    tovarine::OptHandlerResult r;
    r.Handled = f(op, msg, ack);
    // An event the handler did not know leaves Answer unset.
    if (r.Handled) r.Answer = ack.ToJson();
    return r;
  };
}

void SetFail(tovarine::PayloadAck& ack, int64_t code, std::string text) {
  ack.Errno = code;
  ack.Error = std::move(text);
}

bool HasPayload(const tovarine::MessageIn& msg) { return !msg.Payload.empty(); }

Result<nlohmann::json> DecodePayload(const tovarine::MessageIn& msg) {
  return coding::ParseJson(msg.Payload);
}

void handleListPrinter(tovarine::PayloadAck& ack) {
  // A failed listing returns before Data is set, so the page gets the error without a partial
  // list.
  auto list = printer::ListPrinter();
  if (!list) return SetFail(ack, kExecFailed, list.error().Text());
  ack.Data = nlohmann::ordered_json{{"list", *list}, {"select", printer::Default()->PrinterName}};
}

}  // namespace pos::core::page
