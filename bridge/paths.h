// Where an engine finds everything on disk: base and data folders, the vendor folder with the
// runtime and its application, and the provisioning record.
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace bridge {

struct Options;

// Suffix of program files on this platform ("electron.exe" on Windows is "electron" here).
inline constexpr const char* kExecutableSuffix = "";

class Paths {
 public:
  const std::string& BaseDirectory() const { return baseDirectory_; }
  const std::string& DataDirectory() const { return dataDirectory_; }
  const std::string& VendorDirectory() const { return vendorDirectory_; }
  const std::string& ProvisionStatus() const { return provisionStatus_; }
  const std::string& TovarineDirectory() const { return tovarineDirectory_; }
  const std::string& TovarineApplication() const { return tovarineApplication_; }
  const std::string& ElectronDirectory() const { return electronDirectory_; }
  const std::string& AppExecutable() const { return appExecutable_; }
  const std::string& AppIconDarwinSrc() const { return appIconDarwinSrc_; }
  const std::string& AppIconDefaultSrc() const { return appIconDefaultSrc_; }
  const std::string& TovarineDownloadSrc() const { return tovarineDownloadSrc_; }
  const std::string& TovarineDownloadDst() const { return tovarineDownloadDst_; }
  const std::string& TovarineUnzipSrc() const { return tovarineUnzipSrc_; }
  const std::string& ElectronDownloadSrc() const { return electronDownloadSrc_; }
  const std::string& ElectronDownloadDst() const { return electronDownloadDst_; }
  const std::string& ElectronUnzipSrc() const { return electronUnzipSrc_; }

  friend pos::Result<Paths> newPaths(const std::string& os, const std::string& arch,
                                     const Options& o);

 private:
  std::string baseDirectory_, dataDirectory_, vendorDirectory_, provisionStatus_,
      tovarineDirectory_, tovarineApplication_, electronDirectory_, appExecutable_,
      appIconDarwinSrc_, appIconDefaultSrc_, tovarineDownloadSrc_, tovarineDownloadDst_,
      tovarineUnzipSrc_, electronDownloadSrc_, electronDownloadDst_, electronUnzipSrc_;
};

// Computes the record for the given operating system and architecture names.
pos::Result<Paths> newPaths(const std::string& os, const std::string& arch, const Options& o);

// Release locations of the two archives; only the download movers read them.
inline std::string kElectronReleaseHost = "https://releases.invalid";
inline std::string kTovarineArchiveLocation = "https://archives.invalid/tovarine/archive";

}  // namespace bridge
