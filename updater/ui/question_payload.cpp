/*
 * Reduces the payload of a question message to one path in the platform's form: the payload types
 * are tried in turn, and an action is asked for its location.
 */
#include "updater/ui/question_payload.h"

#include <memory>

#include "updater/core/native_path.h"
#include "updater/update/update_actions.h"

namespace brelvo {

namespace {

// As narrows the base pointer to each of the two kinds with a location; another kind, like a null
// pointer, gives the empty text.
std::string LocationOf(const CAction* action) {
  if (action == nullptr) return "";
  if (const auto* del = action->As<CFileActionDelete>()) return del->GetLocation();
  if (const auto* reg = action->As<CFileActionRegister>()) return reg->GetLocation();
  return "";
}

// The location as the question carries it.
std::string RawLocation(const ThreadMessage& message) {
  if (const auto* text = message.Data<std::string>()) return *text;
  if (const auto* action = message.Data<const CAction*>()) return LocationOf(*action);
  if (const auto* shared = message.Data<std::shared_ptr<const CAction>>()) {
    return LocationOf(shared->get());
  }
  if (const auto* del = message.Data<const CFileActionDelete*>()) return LocationOf(*del);
  if (const auto* reg = message.Data<const CFileActionRegister*>()) return LocationOf(*reg);
  return "";
}

}  // namespace

std::string QuestionLocation(const ThreadMessage& message) {
  return ToNativePath(RawLocation(message));
}

}  // namespace brelvo
