/*
 * Finds the end of a request head line by line across calls, keeping only offsets and counts, so
 * the caller must pass the earlier bytes again with the new ones appended.
 */
#include "pkg/transport/request_head.h"

#include <algorithm>

namespace pos::transport {

HeadScanner::State HeadScanner::Refuse(int status) {
  status_ = status;
  state_ = State::kRefused;
  return state_;
}

HeadScanner::State HeadScanner::Scan(std::string_view buffered) {
  if (state_ != State::kMore) return state_;
  // Nothing past the head's limit is looked at.
  const size_t end = std::min(buffered.size(), kHeadLimit + 1);
  while (pos_ < end) {
    size_t nl = buffered.find('\n', pos_);
    size_t stop = nl == std::string_view::npos ? end : std::min(nl, end);
    size_t line_len = stop - line_start_;
    // Checked on an unfinished line too, so an endless line is refused without waiting for its
    // end. A "\r" counts towards the length.
    if (!in_fields_ && line_len > kRequestLineLimit) return Refuse(414);
    if (in_fields_ && line_len > kFieldLineLimit) return Refuse(431);
    if (stop >= kHeadLimit) return Refuse(431);
    if (nl == std::string_view::npos || nl >= end) {
      pos_ = end;
      return State::kMore;
    }
    pos_ = nl + 1;
    std::string_view line = buffered.substr(line_start_, nl - line_start_);
    line_start_ = pos_;
    if (!in_fields_) {
      in_fields_ = true;
      continue;
    }
    if (line.empty() || line == "\r") {
      state_ = State::kDone;
      return state_;
    }
    // The 101st field line refuses the head; the blank line that ends it has returned above and is
    // not counted.
    if (++fields_ > kMaxFields) return Refuse(431);
  }
  return State::kMore;
}

}  // namespace pos::transport
