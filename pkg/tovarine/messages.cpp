/*
 * Builds the listener that takes a page message through decoding and the handler to the reply.
 */
#include "pkg/tovarine/messages.h"

#include <fmt/format.h>

#include "pkg/base/log/mask.h"
#include "pkg/tovarine/shell.h"
#include "pkg/tovarine/shell_window.h"

namespace pos::tovarine {

bridge::ListenerMessage handleMessages(std::weak_ptr<Operation> window, MessageHandler handler,
                                       pos::log::Logger* lg) {
  // The logger is captured as a plain pointer and must outlive the listener; the window is held
  // weakly, so the listener does not keep it alive.
  return [window, handler = std::move(handler),
          lg](const std::optional<bridge::EventMessage>& m) -> std::optional<bridge::EventMessage> {
    // The locked pointer keeps the window alive while the handler runs; a message for a destroyed
    // window is dropped.
    auto w = window.lock();
    if (!m || !w) return std::nullopt;
    auto in = m->IsReceived() ? DecodeMessageIn(m->MarshalJSON())
                              : pos::Result<MessageIn>(pos::Fail("event message should []byte"));
    if (!in) {
      lg->Errorf("unmarshaling message {} failed: {}", pos::log::Masked{m->MarshalJSON()},
                 in.error());
      return std::nullopt;
    }
    auto r = handler(*w, *in);
    if (r.Err) {
      lg->Errorf("handling message {{Event:{} Payload:{}}} failed: {}", in->Event,
                 pos::log::Masked{in->Payload}, *r.Err);
    }
    // A handler error without an answer is logged above but never reaches the page.
    if (!r.Answer) return std::nullopt;
    MessageOut out{r.Err ? "error" : in->Event + ".callback", std::move(r.Answer)};
    return bridge::EventMessage::OfOrdered(out.ToJson());
  };
}

}  // namespace pos::tovarine
