// Flushing a file system without waiting for it: the data written so far starts for the disk on
// a thread of its own, so that a later flush that must wait (before a journal goes, say) has
// little left to do. Only a hint: it makes nothing durable that a caller may rely on.
#pragma once

#include <string>

namespace platform {

// Asks the flusher to flush the file system that holds `path` (as SyncFileSystemOf does) and
// returns at once. Requests that come while one runs are merged into one more flush. The
// flusher's thread is made on first use and joined when the process ends normally.
void StartFlushOf(const std::string& path);

}  // namespace platform
