// The program's own file version.
#pragma once

#include <string>

namespace pos::core::util {

// The "FileVersion" of the running executable's version block: the one with the id 1 in the
// language 1033, else 0; its string table of language 0, else 1033, else the lowest language.
// A program built here (not a PE file) carries the version of its build. Empty text when there is
// no version block or it cannot be read.
std::string GetFileVersion();

// The same rules for the file at `path`; a file that is not a PE file gives empty text.
std::string FileVersionOf(const std::string& path);

}  // namespace pos::core::util
