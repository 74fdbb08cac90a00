// Whole-file reads and writes of the release checks, with errors that name the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/error.h"

namespace pos::updater {

// Reads the whole file. The error reads "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadWholeFile(const std::string& path);

// Creates or truncates the file and writes `data` into it.
pos::Status WriteWholeFile(const std::string& path, std::string_view data);

// Writes `data` beside `path`, flushes it to the disk and renames it over `path`, then flushes
// the folder: readers see the old content or the new one, never a torn file, and the new one
// is on the disk when this returns.
pos::Status ReplaceFile(const std::string& path, std::string_view data);

// Renames `from` to `to`, replacing a file `to`. The error reads "rename <from> <to>: <reason>".
pos::Status RenamePath(const std::string& from, const std::string& to);

// Removes the path with everything below it; a missing path is no error.
pos::Status RemoveAll(const std::string& path);

// The number of files, folders and links below the folder (links are not followed).
Result<int64_t> CountEntries(const std::string& dir);

}  // namespace pos::updater
