// Replacing a file as a whole: the new file is written beside its target under a temporary name
// and renamed over it. A reader sees the old file or the new one, never a mix; a program that has
// the old file open or mapped keeps the old bytes; a copy cut off half way leaves the target as
// it was. The target is never truncated and written again.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_system.h"

namespace platform {

// What a replacement needs to know of the file it replaces.
struct ReplacedFile {
  mode_t mode = 0;  // permission bits (07777)
  uid_t uid = 0;
  gid_t gid = 0;
};

// One file being written in place of `target`. Begin opens the temporary file in the target's
// folder (which must exist); the caller writes through Output(); Commit puts it in place; an object
// that was not committed removes its temporary file when it goes. With Begin, one object per
// target at a time: the temporary name is fixed per target, so a leftover of a killed writer is
// reused. Writers of one target that no common lock keeps apart use BeginUnique.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Opens the temporary file for `target` (mode 0600 while it is written). A target that is a
  // symbolic link is followed when `follow_link`: the file it leads to is replaced, as a write
  // through the link would change it; otherwise the link itself is replaced. Fails with EISDIR
  // when a folder is at the target.
  [[nodiscard]] std::error_code Begin(const std::string& target, bool follow_link = true);
  // As Begin (a final link followed), but under a temporary name of this writer's own:
  // UniqueTempPrefix(target, tag) followed by the process id and a random suffix. A file that is
  // already at such a name belongs to another writer and is neither reused nor removed.
  [[nodiscard]] std::error_code BeginUnique(const std::string& target, std::string_view tag);

  bool Open() const { return out_.IsOpen(); }
  File& Output() { return out_; }
  // The path that Commit replaces (the target with a final link resolved).
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }
  // The file at the target when Begin ran, if there was one.
  const std::optional<ReplacedFile>& Replaced() const { return replaced_; }

  // Gives the new file `mode` (and the replaced file's owner and group, where the process may),
  // flushes it to the disk when `sync`, closes it and renames it over the target. Without
  // `sync` the file system of the target is noted for SyncCommittedReplacements. On failure the
  // temporary file is removed and the target is untouched.
  [[nodiscard]] std::error_code Commit(mode_t mode, bool sync);

  // Removes the temporary file; the target is untouched.
  void Abandon();

 private:
  // Opens the temporary file; `unique_tag`: a name of its own (BeginUnique), else the fixed one.
  std::error_code Open(const std::string& target, bool follow_link,
                       std::optional<std::string_view> unique_tag);

  File out_;
  std::string target_;
  std::string temp_;
  std::optional<ReplacedFile> replaced_;
};

// Writes `bytes` as the whole of a new file in place of `target` through a FileReplacement. The
// new file keeps the mode of the file it replaces; a file made anew gets `new_mode`. Committed
// as Commit(mode, sync) does: without `sync` it is made durable by SyncCommittedReplacements.
[[nodiscard]] std::error_code ReplaceFileContents(const std::string& target, std::string_view bytes,
                                                  mode_t new_mode, bool sync);

// The temporary file that a FileReplacement of `target` writes (a final link followed), so that
// the leftover of a writer that was cut off can be found and removed.
std::string ReplacementTempPath(const std::string& target);

// The beginning of every temporary name that BeginUnique gives beside `target` (a final link
// followed) for `tag`: a file of the folder whose path starts with it is such a writer's.
std::string UniqueTempPrefix(const std::string& target, std::string_view tag);

// What a writer or a linker that was cut off may leave beside `target` (a final link followed):
// ReplacementTempPath's file, and the name that ReplaceWithLink gives the new link until it
// renames it over the target.
std::array<std::string, 2> ReplacementLeftovers(const std::string& target);

// Makes `target` a second name of the existing regular file `existing` (a hard link), replacing
// whatever file is at `target` in one rename; links are followed at both ends, as in Begin. With
// `mode`, the file gets that mode (and the replaced file's owner, where the process may) before
// it takes the target's place: a change of the one file that both names share. EXDEV,
// EPERM, EMLINK or ENOTSUP when the file system can't link them (another file system, no links);
// nothing is changed then.
[[nodiscard]] std::error_code ReplaceWithLink(const std::string& existing,
                                              const std::string& target,
                                              std::optional<mode_t> mode = std::nullopt);

// Whether an error of ReplaceWithLink only means that these two files can't be linked, so that a
// copy has to be made instead.
bool LinkUnsupported(const std::error_code& error);

// Puts the finished file `source` in place of `target` and removes `source`: renamed when both
// lie on one file system, else copied beside the target and renamed over it. With `sync` the new
// file and the target's folder entry are on the disk when it returns; without, the target's file
// system is noted for SyncCommittedReplacements. The new file keeps `source`'s permission bits and
// times. The target's folder must exist. A copy that does not end with the source's size fails
// with EIO and leaves the target as it was.
[[nodiscard]] std::error_code MoveReplacing(const std::string& source, const std::string& target,
                                            bool sync);

// Makes every file committed without `sync` so far in this process, and every name made by
// ReplaceWithLink, durable, one flush per file system, and forgets them. The first error, if any.
[[nodiscard]] std::error_code SyncCommittedReplacements();

// Whether files committed without `sync`, or names made by ReplaceWithLink, wait for
// SyncCommittedReplacements.
bool ReplacementsAwaitSync();

}  // namespace platform
