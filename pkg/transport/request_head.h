// The limits of a request head, checked on the raw bytes before any parser stores them: the
// request line, each header field line, the number of fields and the whole head.
#pragma once

#include <cstddef>
#include <string_view>

namespace pos::transport {

// The longest request line (method, target, version); a longer one answers 414.
inline constexpr size_t kRequestLineLimit = 8 * 1024;
// The longest header field line; a longer one answers 431.
inline constexpr size_t kFieldLineLimit = 16 * 1024;
// The most header fields of one request; more answer 431.
inline constexpr size_t kMaxFields = 100;
// The longest request head, request line and fields together; a longer one answers 431.
inline constexpr size_t kHeadLimit = 64 * 1024;

// Follows the bytes of one request head as they arrive. Each call of Scan goes on where the last
// stopped, so a head that comes a byte at a time costs time linear in its length.
class HeadScanner {
 public:
  enum class State { kMore, kDone, kRefused };

  // `buffered` holds every byte received since the head began (the earlier ones unchanged).
  // kDone: the head ends at Size(); kRefused: Status() holds 414 or 431; kMore: wait for more.
  // Lines end with "\n" (a "\r" before it belongs to the line end).
  State Scan(std::string_view buffered);

  size_t Size() const { return pos_; }
  int Status() const { return status_; }

 private:
  State Refuse(int status);

  size_t pos_ = 0;         // bytes looked at
  size_t line_start_ = 0;  // where the current line began
  size_t fields_ = 0;      // field lines seen
  bool in_fields_ = false;
  int status_ = 0;
  State state_ = State::kMore;
};

}  // namespace pos::transport
