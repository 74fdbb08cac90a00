// Flushing a file system without waiting for it: the data written so far starts for the disk on
// a thread of its own, so that a later flush that must wait (before a journal goes, say) has
// little left to do. It makes nothing durable that a caller may rely on, but what it meets is
// not lost: a write-back error is reported by a file system once per descriptor opened before
// it (the error sequence that syncfs reads), so the flusher's descriptor may be the only one to
// see it; the flusher keeps it for the next flush that counts.
#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

namespace platform {

// Asks the flusher to flush the file system that holds `path` (as SyncFileSystemOf does) and
// returns at once. Requests that come while one runs are merged into one more flush. The
// flusher's thread is made on first use and joined when the process ends normally.
void StartFlushOf(const std::string& path);

// The first error that the flusher's flushes of the file system `device` met since the last
// call, which it forgets; the flushes asked for or under way are waited for first.
// SyncFileSystemOf and DurableTree::Sync report it as their own.
[[nodiscard]] std::error_code TakeBackgroundFlushError(dev_t device);

}  // namespace platform
