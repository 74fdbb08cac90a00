// The file calls of the release checks, over the platform's file layer (platform/file_system.h
// and platform/durable_write.h), with errors that name the call and the file.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "pkg/base/error.h"

namespace pos::updater {

// The error of a failed file call: "<op> <path>: <reason>", carrying the system's error number.
Error PathError(std::string_view op, std::string_view path, const std::error_code& ec);

// Reads the whole file. The error reads "read <path>: <reason>".
Result<std::string> ReadWholeFile(const std::string& path);

// Creates or truncates the file and writes `data` into it.
pos::Status WriteWholeFile(const std::string& path, std::string_view data);

// Writes `data` beside `path`, flushes it to the disk and renames it over `path`, then flushes
// the folder: readers see the old content or the new one, never a torn file, and the new one
// is on the disk when this returns.
pos::Status ReplaceFile(const std::string& path, std::string_view data);

// Renames `from` to `to`, replacing a file `to`. The error reads "rename <from> <to>: <reason>".
pos::Status RenamePath(const std::string& from, const std::string& to);

// Flushes the names made, renamed or removed in `folder` to the disk.
pos::Status SyncFolder(const std::string& folder);

// Removes the path with everything below it; a missing path is no error.
pos::Status RemoveAll(const std::string& path);

// Makes the folder with every missing parent; an existing folder is no error.
pos::Status MakeFolders(const std::string& path, mode_t mode);

}  // namespace pos::updater
