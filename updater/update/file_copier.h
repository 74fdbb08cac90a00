// One file copied the way the copy workers copy it: checks and opening first, then the bytes in
// large blocks with progress into a new file beside the destination, which then replaces it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/replace_file.h"

namespace brelvo {

// Whether a copy may be a hard link of its source (on one file system; otherwise it is a copy).
enum class CopyLink {
  kNo,
  kAsIs,      // the same file under a second name, untouched (a backup, and putting one back)
  kWithMode,  // a file of the updater's own (its download) under the name, with the mode that
              // a copy would get; a file with more than one name is copied instead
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
  // destination that is the source itself. With `link`, the destination is made a hard link of
  // the source when both lie on one file system (kDone; see CopyLink); otherwise a copy is
  // begun. A copy is written beside the destination under a temporary name
  // (platform/replace_file.h): the destination itself is never opened for writing. Failures
  // leave their reason in Error().
  CopyPrepare Prepare(const std::string& source, const std::string& destination, bool keep_existing,
                      CopyLink link = CopyLink::kNo);

  // Copies the whole source, calling `progress(done, total)` after each block, then gives the
  // new file the source's access and modification times and renames it over the destination.
  // The new file keeps the mode of the file it replaces, with the source's execute bits added
  // (an update never leaves a program that cannot run); a file made anew gets the source's
  // permission bits and the owner's write bit. False when reading or writing failed: the
  // destination is as it was, Error() says why. The new file is not flushed to the disk here:
  // platform::SyncCommittedReplacements does that for all of them at once.
  bool Copy(const std::function<void(std::int64_t done, std::int64_t total)>& progress);

  std::int64_t SourceLength() const { return static_cast<std::int64_t>(source_stat_.st_size); }
  const std::string& Error() const { return error_; }

  FileCopier(const FileCopier&) = delete;
  FileCopier& operator=(const FileCopier&) = delete;

 private:
  bool CopyRange(std::int64_t* done,
                 const std::function<void(std::int64_t, std::int64_t)>& progress);
  bool CopyBuffered(std::int64_t* done,
                    const std::function<void(std::int64_t, std::int64_t)>& progress);
  // The mode of the new file: that of the file it replaces (`replaced`, when there is one) with
  // the source's execute bits, else the source's with the owner's write bit.
  mode_t NewMode(const std::optional<platform::ReplacedFile>& replaced) const;
  void Close();

  std::string source_path_;
  std::string destination_path_;
  int source_ = -1;
  platform::FileReplacement destination_;
  struct stat source_stat_ {};
  std::string error_;
};

// Copies a symbolic link as a link (its target text, never what it points to), replacing what
// lies at the destination unless that is a folder. False, with the reason in `*error`, on failure.
bool CopySymlink(const std::string& source, const std::string& destination, std::string* error);

}  // namespace brelvo
