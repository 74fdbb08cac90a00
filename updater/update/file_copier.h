// One file copied the way the copy workers copy it: checks and opening first, then the bytes in
// large blocks with progress into a new file beside the destination, which then replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/replace_file.h"

namespace brelvo {

// What a copy makes of its destination.
enum class CopyKind {
  // A file installed: the mode of the file it replaces with the source's execute bits (a file
  // made anew: the source's bits and the owner's write bit), the source's times.
  kInstall,
  // The same, as a hard link of the source when both lie on one file system: a file of the
  // updater's own (its download) that nothing else names; one with more than one name is copied.
  kInstallOrLink,
  // A backup of a file that the same step then replaces by a rename: a hard link where both lie
  // on one file system (the live file gets a new inode, the old one stays the backup's alone),
  // else a copy as kExact.
  kBackupOrLink,
  // A copy of the bytes with the source's mode and times, never a link (a reflink where the file
  // system has them): a backup of a file that stays in place, and a backup put back.
  kExact,
};

// For a folder copy: whether the file that would be copied to `destination` is left out.
using CopyLeaveOut = std::function<bool(const std::string& destination)>;

// The most bytes that one block of a copy moves.
inline constexpr std::int64_t kCopyBlockBytes = 1 << 20;

enum class CopyPrepare {
  kReady,              // the source is open and the new file is begun: Copy moves the bytes
  kDone,               // nothing to copy: the destination is kept, is the source itself, or was
                       // made a link of the source
  kSourceMissing,      // nothing exists at the source
  kSourceFailed,       // the source cannot be opened (or is a folder)
  kFolderFailed,       // the destination's folder cannot be made
  kDestinationFailed,  // the new file cannot be made beside the destination (or linked)
};

class FileCopier {
 public:
  FileCopier() = default;
  ~FileCopier() { Close(); }

  // Checks and opens. An existing destination is kept untouched with `keep_existing`, and so is a
  // destination that is the source itself. A link (kInstallOrLink, kBackupOrLink) is made here
  // (kDone); otherwise a copy is begun, written beside the destination under a temporary name
  // (platform/replace_file.h): the destination itself is never opened for writing. Failures
  // leave their reason in Error().
  CopyPrepare Prepare(const std::string& source, const std::string& destination, bool keep_existing,
                      CopyKind kind = CopyKind::kInstall);

  // Copies the whole source, calling `progress(done, total)` after each block, gives the new file
  // its times and mode (CopyKind) and renames it over the destination. The copy must end with
  // exactly the source's size when Prepare opened it, and the source must still have that size;
  // any other count fails the copy with both figures in Error(). False when the copy failed: the
  // destination is as it was. The new file is not flushed to the disk here:
  // platform::SyncCommittedReplacements does that for all of them at once.
  bool Copy(const std::function<void(std::int64_t done, std::int64_t total)>& progress);

  std::int64_t SourceLength() const { return static_cast<std::int64_t>(source_info_.size); }
  const std::string& Error() const { return error_; }

  FileCopier(const FileCopier&) = delete;
  FileCopier& operator=(const FileCopier&) = delete;

 private:
  std::error_code CopyRange(std::int64_t* done,
                            const std::function<void(std::int64_t, std::int64_t)>& progress);
  std::error_code CopyBuffered(std::int64_t* done,
                               const std::function<void(std::int64_t, std::int64_t)>& progress);
  // The mode of the new file (CopyKind), given the file it replaces, when there is one.
  mode_t NewMode(const std::optional<platform::ReplacedFile>& replaced) const;
  void Close();

  std::string source_path_;
  std::string destination_path_;
  CopyKind kind_ = CopyKind::kInstall;
  platform::File source_;
  platform::FileReplacement destination_;
  platform::FileInfo source_info_;
  std::string error_;
};

// Copies a symbolic link as a link (its target text, never what it points to) with its times,
// replacing what lies at the destination unless that is a folder. False, with the reason in
// `*error`, on failure.
bool CopySymlink(const std::string& source, const std::string& destination, std::string* error);

}  // namespace brelvo
