// The watcher of the second-start note `lock.pid`: a second start of the station writes a note,
// and the running worker shows its windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "pkg/base/log/logger.h"
#include "platform/file_watcher.h"

namespace pos::core {

// Reads `content` as a note "<seconds>,<digest>". Gives true when the digest is right and the
// seconds are newer than `last_show`; advances `last_show` to the seconds of every well-formed
// note that is newer, whether or not its digest matched.
bool AcceptNote(std::string_view content, int64_t& last_show);

// Watches `note_path` with `watcher` until the watcher fails or `stop` is requested, and calls
// `show_all` once for each new, valid note.
void WatchNote(log::Logger& lg, platform::FileWatcher& watcher, const std::string& note_path,
               const std::function<void()>& show_all, std::stop_token stop);

// The worker's watcher: lock.pid in the executable's folder; valid notes show every window.
void listenFile(log::Logger& lg, std::stop_token stop);

}  // namespace pos::core
