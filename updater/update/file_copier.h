// One file copied the way the copy workers copy it: checks and opening first, then the bytes in
// large blocks with progress, then the source's times and permission bits on the destination.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

namespace brelvo {

// The most bytes that one block of a copy moves.
inline constexpr std::int64_t kCopyBlockBytes = 1 << 20;

enum class CopyPrepare {
  kReady,          // both files are open: Copy moves the bytes
  kNothingToDo,    // the destination is kept, or it is the source itself (same device and inode)
  kSourceMissing,  // nothing exists at the source
  kSourceFailed,   // the source cannot be opened (or is a folder)
  kFolderFailed,   // the destination's folder cannot be made
  kDestinationFailed,  // the destination cannot be opened for writing
};

class FileCopier {
 public:
  FileCopier() = default;
  ~FileCopier() { Close(); }

  // Checks and opens. An existing destination is kept untouched with `keep_existing`, and so is a
  // destination that is the source itself; otherwise its folders are made and it is made
  // writable (Copy writes it over and cuts it to the copied length). Failures leave their reason
  // in Error().
  CopyPrepare Prepare(const std::string& source, const std::string& destination,
                      bool keep_existing);

  // Copies the whole source, calling `progress(done, total)` after each block. Then closes both
  // files and gives the destination the source's access and modification times and permission
  // bits (with the owner's write bit); a file that replaces a program keeps its execute bits, so
  // that an update never leaves a program that cannot run. False when reading or writing failed:
  // the destination keeps what was written, Error() says why.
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
  void Close();

  std::string source_path_;
  std::string destination_path_;
  int source_ = -1;
  int destination_ = -1;
  bool created_ = false;            // the destination was made by Prepare
  mode_t replaced_exec_ = 0;        // execute bits of the file that the destination replaces
  std::int64_t replaced_size_ = 0;  // its length
  struct stat source_stat_ {};
  std::string error_;
};

// Copies a symbolic link as a link (its target text, never what it points to), replacing what
// lies at the destination unless that is a folder. False, with the reason in `*error`, on failure.
bool CopySymlink(const std::string& source, const std::string& destination, std::string* error);

}  // namespace brelvo
