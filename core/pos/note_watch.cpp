/*
 * Turns writes to the note file into calls of show_all. WatchNote waits for events, reads the
 * whole file after each write and hands the text to AcceptNote, which compares it with the newest
 * seconds seen so far. That number lives in WatchNote's frame, so each watch starts afresh.
 */
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stop_token>

#include "core/pos/listen_file.h"
#include "pkg/settings.h"
#include "pkg/utils/version_digest.h"

namespace pos::core {

bool AcceptNote(std::string_view content, int64_t& last_show) {
  size_t comma = content.find(',');
  if (comma == std::string_view::npos || content.find(',', comma + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view seconds = content.substr(0, comma);
  std::string_view digest = content.substr(comma + 1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), n);
  // from_chars stops at the first character that is no digit, so "103x" is refused because the end
  // was not reached, and an empty number is refused through ec.
  if (ec != std::errc() || end != seconds.data() + seconds.size() || n <= last_show) return false;
  // The digest covers the seconds as written, not the parsed number, so "0101" and "101" need
  // different digests.
  bool ok = utils::Md5Hex(std::string(seconds) + std::string(lockNoteSuffix)) == digest;
  last_show = n;
  return ok;
}

void WatchNote(log::Logger& lg, platform::FileWatcher& watcher, const std::string& note_path,
               const std::function<void()>& show_all, std::stop_token stop) {
  // Starting from the current time keeps a note left by an earlier run from showing the windows:
  // started at 1000, the watch refuses 1000 and accepts 1001.
  int64_t last_show = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The watcher sleeps until the file changes; a stop request wakes it.
  std::stop_callback wake(stop, [&watcher] { watcher.Wake(); });
  while (!stop.stop_requested()) {
    auto ev = watcher.Next(std::chrono::milliseconds(-1));
    if (!ev) {
      lg.Errorf("listenFile err: {}", ev.error().message());
      return;
    }
    // A wake without an event also ends up here and returns to the loop condition, where the stop
    // request is seen.
    if (!ev->has_value() || !(*ev)->Has(platform::kFileWrite)) continue;
    lg.Debug("listenFile file change");
    std::ifstream f(note_path, std::ios::binary);
    std::stringstream content;
    // An empty file sets the fail bit on content, not on f. It therefore counts as read, and
    // AcceptNote refuses the empty text for want of a comma.
    if (f) content << f.rdbuf();
    if (!f || f.bad()) {
      lg.Error("fault to read file, err:" + std::string(std::strerror(errno)));
      continue;
    }
    if (AcceptNote(content.str(), last_show)) show_all();
  }
}

}  // namespace pos::core
