// The RunOnce key's stand-in: a per-user autostart entry (freedesktop autostart, started by the
// desktop session at the user's next login) that removes itself before it starts its program, so
// the program runs once, as a RunOnce value does.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The entry of the RunOnce value `name`: <config folder>/autostart/corvane-runonce-<name>.desktop,
// every byte of the name outside A-Z, a-z, 0-9 and "-" written as "_" and two hex digits. Empty
// when the user has no configuration folder.
std::string RunOnceEntryPath(std::string_view name);

// Writes the entry of `name` (replacing one of the same name) that starts `program` without
// arguments, in the program's folder. The entry is its owner's only (mode 0600; a missing
// autostart folder is made with mode 0700). At login it runs a fixed shell script that is given
// the entry's path and the program as arguments: it deletes the entry and, only when that
// worked, replaces itself with the program. No text of the caller becomes shell code.
std::error_code AddRunOnceEntry(std::string_view name, const std::string& program);

}  // namespace platform
