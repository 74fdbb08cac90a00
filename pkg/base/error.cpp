/*
 * Builds errors as text with an optional sentinel id, system code and shared cause. Wrap links
 * errors into a chain, and Code and Is walk it from the outermost error inward.
 */
#include "pkg/base/error.h"

#include <atomic>

namespace pos {

namespace {
// Starts at 1 because id 0 marks an error that is no sentinel, which Is never matches.
std::atomic<uint64_t> next_sentinel_id{1};
}

Error::Error(std::string text) : text_(std::move(text)) {}

Error Error::Sentinel(std::string text) { return Error(std::move(text), next_sentinel_id++); }

Error Error::FromCode(std::error_code code) {
  Error e(code.message());
  e.code_ = code;
  return e;
}

Error Error::FromCode(std::error_code code, std::string_view context) {
  return Wrap(context, FromCode(code));
}

std::error_code Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // A zero code counts as unset, so the outermost non-zero code wins.
    if (e->code_) return e->code_;
  }
  return {};
}

int Error::SysCode() const {
  const std::error_code code = Code();
  if (code.category() != std::generic_category() && code.category() != std::system_category()) {
    return 0;
  }
  return code.value();
}

// Compares ids, not text: copies of a sentinel match, while an equal message alone does not.
bool Error::Is(const Error& sentinel) const {
  if (sentinel.id_ == 0) return false;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->id_ == sentinel.id_) return true;
  }
  return false;
}

// The text is joined here, so wrapping "c" in "b" and then in "a" reads "a: b: c".
Error Wrap(std::string_view context, Error cause) {
  Error e(fmt::format("{}: {}", context, cause.Text()));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace pos
