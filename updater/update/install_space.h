// The room an installation needs on each file system it writes to, checked before it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brelvo {

// A file system without room enough: a folder on it, what the installation needs there and what
// is free.
struct SpaceShortage {
  std::string folder;
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

// Counts, per file system, the bytes of the new files that the file actions of the FILE records
// needing an update write (copy sources, the entries of unzipped archives; a download that goes
// into place as a link counts nothing) and, with rollback
// enabled, of the backups that must be copied because the rollback folder lies on another file
// system than the file (a backup on the same one is a link and needs no room). With rollback the
// replaced files stay until the end, so every new file counts whole; without it the replaced
// file's bytes come free as it goes, and the largest new file is needed beside them. The first
// file system that has less free than it needs, if any.
std::optional<SpaceShortage> FindSpaceShortage();

}  // namespace brelvo
