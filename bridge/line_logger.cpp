/*
 * Collects output chunks under a lock and logs each finished line masked, so a line split over
 * several writes is still one entry.
 */
#include "bridge/line_logger.h"

#include "pkg/base/log/mask.h"

namespace bridge {

void LineLogger::Write(std::string_view data) {
  if (!l_->Enabled(pos::log::Level::kDebug)) return;  // the lines would be dropped anyway
  std::lock_guard lk(mu_);
  buf_.append(data);
  size_t nl;
  // Writing "ab\ncd" logs "ab" and keeps "cd" for a later call.
  while ((nl = buf_.find('\n')) != std::string::npos) {
    l_->Debugf("{} says: {}", label_, pos::log::Masked{std::string_view(buf_).substr(0, nl)});
    buf_.erase(0, nl + 1);
  }
}

void LineLogger::Close() {
  std::lock_guard lk(mu_);
  if (!buf_.empty()) l_->Debugf("{} says: {}", label_, pos::log::Masked{buf_});
  buf_.clear();
}

}  // namespace bridge
