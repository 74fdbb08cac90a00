// The operations behind the install step's file actions that need the platform: starting a
// program, registering and unregistering a library, setting file attributes, deleting.
#pragma once

#include <cstdint>
#include <string>

namespace brelvo {

enum class RunResult {
  kDone,      // started (and, with wait, ended)
  kNotFound,  // no file at a location that is no address
  kFailed,    // the start failed
};

// Starts `location` with `parameters` split into an argument vector (Windows quoting rules;
// nothing passes through a shell), in the folder of the location; with `wait`, waits for its
// end without a time limit. A location that CFunctions::IsUrl takes for an address is handed to
// the desktop's handler without an existence check. A started program that is not waited for is
// reaped later by ReapStartedPrograms, or by the system when the updater ends.
RunResult RunFileAction(const std::string& location, const std::string& parameters, bool wait);

// Reaps the programs started without wait that have ended by now.
void ReapStartedPrograms();

// Loads the library and calls its export DllRegisterServer (or DllUnregisterServer): no
// arguments, a status code. True when the library loads, has the export and the status is not
// negative. The library is unloaded afterwards.
bool RegisterLibrary(const std::string& path);
bool UnregisterLibrary(const std::string& path);

// Gives the file the Windows attribute bits: read-only removes every write permission, its
// absence gives the owner write permission back. Hidden, system, archive and compressed have no
// counterpart on this file system and change nothing. False when the file can't be changed.
[[nodiscard]] bool SetFileAttributeBits(const std::string& path, std::uint32_t attributes);

// Deletes the folder with its contents, or the file (a link itself). True when nothing is left
// there (also when nothing was).
[[nodiscard]] bool DeleteLocation(const std::string& path);

}  // namespace brelvo
