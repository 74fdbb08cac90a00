// The one error value of the station: a text, an optional wrapped cause and an optional identity.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace pos {

class Error {
 public:
  // A plain error with the given text and no identity.
  explicit Error(std::string text);

  // A fixed error that `Is` can recognise in a chain. Define sentinels once, as
  // `inline const Error ErrX = Error::Sentinel("...")`; copies keep the identity.
  static Error Sentinel(std::string text);

  // The error of a failed call that reports a code: its text is the code's message in the code's
  // own category ("context: message" with a context), and Code() gives the code.
  [[nodiscard]] static Error FromCode(std::error_code code);
  [[nodiscard]] static Error FromCode(std::error_code code, std::string_view context);

  // The full text: "context: cause-text" for wrapped errors.
  const std::string& Text() const { return text_; }
  const std::string& what() const { return text_; }

  // The wrapped cause, or nullptr.
  const Error* Cause() const { return cause_.get(); }

  // The code carried by this error or by its nearest cause that has one; no code (0) when none.
  std::error_code Code() const;

  // The errno value of Code() when the code is one (of the generic or the system category); 0
  // when not.
  int SysCode() const;

  // True when this error or any of its causes has the sentinel's identity.
  bool Is(const Error& sentinel) const;

  // Wraps `cause` with a lower-case context: the text reads "context: cause".
  friend Error Wrap(std::string_view context, Error cause);

 private:
  Error(std::string text, uint64_t id) : text_(std::move(text)), id_(id) {}

  std::string text_;
  uint64_t id_ = 0;       // sentinel identity; 0 for none
  std::error_code code_;  // the code of a failed call; 0 for none
  std::shared_ptr<const Error> cause_;
};

Error Wrap(std::string_view context, Error cause);

inline bool Is(const Error& err, const Error& sentinel) { return err.Is(sentinel); }

// Results: a value or an error. `Status` is a result without a value. A result that is left
// unread does not compile; `(void)` says that dropping it is meant.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace pos

template <>
struct fmt::formatter<pos::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const pos::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
