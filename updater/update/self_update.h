// Self-update: the self-update description "selfupdate.xml" names the newest updater and where
// to get it; CUpdateInfo::CheckSelfUpdate queues its download, its copy into the system's
// temporary folder and the copier's run at close.
//
// selfupdate.xml (read through LoadXmlText):
//   <SELFUPDATE>
//     <VERSION>2.0.0.6</VERSION>
//     <LOCATION>https://host/soft_update/Brelvo</LOCATION>   (read only after VERSION)
//     <SHA256>64 hex digits</SHA256>                          (optional, anywhere)
//   </SELFUPDATE>
#pragma once

#include <string>
#include <string_view>

namespace brelvo {

// The newest updater as the self-update description names it. Process-wide; written by the
// version check task only, read afterwards.
class CUpdaterVersion {
 public:
  // The record, made on the first call with the running updater's version and no location.
  static CUpdaterVersion& GetInstance();

  // The running updater's version, read on first use: the FileVersion of %updaterpath% (its
  // version block, or the version record of a program built here).
  const std::string& GetRunningVersion();

  // Where the newest updater is; empty until a description named it.
  const std::string& GetLocation() const { return location_; }
  // The newest updater's version; the running one's until a description named one.
  const std::string& GetVersion();
  // The SHA-256 digest (hex) the newest updater must have; empty when none was named.
  const std::string& GetDigest() const { return digest_; }

  // Takes VERSION, the LOCATION after it and SHA256 from the file; a missing part (or file)
  // leaves the earlier value.
  void ReadSelfUpdateInfo(const std::string& path);

  // Back to the state of construction; with a version given, that stands for the running
  // updater's version (tests).
  void Reset(std::string running_version = "");

 private:
  CUpdaterVersion();

  std::string running_version_;  // empty until read
  std::string location_;
  std::string version_;  // empty: the running version
  std::string digest_;
};

}  // namespace brelvo
