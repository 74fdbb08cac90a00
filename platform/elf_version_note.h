// The version record that programs built here carry in place of a Windows version block: an ELF
// note stamped at build time (cmake/version_stamp.cmake), read back as a VersionInfo.
//
// The note lies in a note section (".note.corvane.version"): owner "Corvane", type
// kVersionNoteType, and a descriptor of
//   - the four-part file version, then the four-part product version, each part an unsigned
//     16-bit number in the file's byte order (major, minor, build, private);
//   - then name and value texts (UTF-8), each ending with a NUL byte, in pairs ("FileVersion",
//     "2.4.19.7", "ProductName", "pos", ...); NUL bytes after the last pair are padding.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "platform/pe_version.h"

namespace platform {

inline constexpr char kVersionNoteOwner[] = "Corvane";
inline constexpr uint32_t kVersionNoteType = 1;

// The version record of the ELF file at `path`, as one string table (language 0, code page
// 1200) with the fixed versions set. Fails with std::errc::no_such_file_or_directory when the
// file cannot be opened, std::errc::invalid_argument when it is no ELF file, its headers are
// damaged or the note is cut short, and std::errc::no_message_available when it carries no
// version note.
std::expected<VersionInfo, std::error_code> ReadElfVersionNote(const std::string& path);

}  // namespace platform
