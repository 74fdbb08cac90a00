// The transfer worker for sources that are file paths: a network share or a local disk.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "updater/update/transfer_worker.h"

namespace brelvo {

// Reads the source through the file system in large blocks. Its resume stamp is the source's own
// modification time, so a partial file is continued only while the source is unchanged; the
// destination takes the source's times and permission bits. A source that ends before or after
// the size it had when it was opened (a share cut off, a file written meanwhile) fails the
// transfer (WMU_ERROR 5).
class CNetworkFileObject : public CTransferWorker {
 public:
  ~CNetworkFileObject() override;

  // Closes what is open, then opens the source for reading. False when nothing exists there
  // (nothing posted) or when it cannot be opened or is a folder (logged, WMU_ERROR 5 posted).
  bool Open(const std::string& source);
  void Close() override;

  // The source's length; -1 without an open source.
  std::int64_t GetRemoteSize() const override;

 protected:
  bool HasSource() const override { return source_.IsOpen(); }
  std::optional<std::time_t> SourceTime() const override;
  bool IsSource(const platform::FileInfo& destination) const override;
  void OnNoSource() override;
  void Transfer() override;
  bool OnDestinationComplete() override;

 private:
  std::string path_;
  platform::File source_;
  platform::FileInfo stat_;  // the source as it was opened
};

}  // namespace brelvo
