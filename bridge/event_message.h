// The "message" of an event: a page message kept as JSON text until a user decodes it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "pkg/base/error.h"

namespace bridge {

class EventMessage {
 public:
  EventMessage() = default;

  // A value the program sends; it goes out as its JSON form.
  static EventMessage Of(const nlohmann::json& value) {
    return EventMessage(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        false);
  }
  // The same, keeping the record's key order.
  static EventMessage OfOrdered(const nlohmann::ordered_json& value) {
    return EventMessage(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), false);
  }
  // JSON text the program sends as it stands (it must be one valid JSON value).
  static EventMessage RawText(std::string json) { return EventMessage(std::move(json), false); }
  // JSON text as it was received from the link, byte for byte.
  static EventMessage Received(std::string json) { return EventMessage(std::move(json), true); }

  // The JSON text that goes on the wire (or that was received).
  const std::string& MarshalJSON() const { return text_; }
  // True when the text came from the link.
  bool IsReceived() const { return received_; }

  // Decodes received JSON text into `out`. A message the program made itself fails with
  // "event message should []byte"; bad JSON or a wrong type fails with the decoder's text.
  template <class T>
  pos::Status Unmarshal(T& out) const {
    if (!received_) return pos::Fail("event message should []byte");
    try {
      out = nlohmann::json::parse(text_).get<T>();
    } catch (const std::exception& e) {
      return pos::Fail(e.what());
    }
    return {};
  }

 private:
  EventMessage(std::string text, bool received) : text_(std::move(text)), received_(received) {}
  std::string text_;
  bool received_ = false;
};

}  // namespace bridge
