// Reading a zip archive entry by entry and extracting entries into a folder (minizip over zlib).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace brelvo {

// What the archive says about one entry. Names are UTF-8 with native separators.
struct ZipEntryInfo {
  std::string name;     // at most 259 bytes in the archive; longer names are refused
  std::string comment;  // at most 254 bytes in the archive; a longer comment is cut
  std::uint32_t version_made_by = 0;
  std::uint32_t version_needed = 0;
  std::uint32_t flags = 0;
  std::uint32_t compression_method = 0;
  std::uint32_t dos_date_time = 0;  // DOS date in the high word, DOS time in the low word
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  bool folder = false;  // the directory attribute (16) is set, or the name ends with a separator
};

// A zip archive opened for reading. One object serves one thread. Entries are walked with
// FirstEntry/NextEntry; UnzipFile extracts the current one. Paths accept "\" and "/".
class CUnzipper {
 public:
  // Opens `archive` when it is not empty (OpenZip); an empty path opens nothing.
  explicit CUnzipper(const std::string& archive = "");
  virtual ~CUnzipper();

  CUnzipper(const CUnzipper&) = delete;
  CUnzipper& operator=(const CUnzipper&) = delete;

  // Closes any open archive, then opens `path`. False for an empty path or one that is no
  // readable zip archive.
  bool OpenZip(const std::string& path);

  // Closes the current entry and the archive. True when the archive closed without error; false
  // also when none was open.
  bool CloseZip();

  // Number of entries of the open archive; 0 with none open or when the directory can't be read.
  int GetFileCount();

  // Moves to the first (next) entry. With a non-empty `extension` (given with its dot, ".dll"),
  // only entries whose name ends with that extension, letter case ignored, count. False with no
  // archive open, at the end, or when an entry's information can't be read.
  bool FirstEntry(const std::string& extension = "");
  bool NextEntry(const std::string& extension = "");

  // Fills `info` for the current entry. False with no archive open, when minizip fails, or when
  // the entry's name is too long or can't be read as text.
  bool GetEntryInfo(ZipEntryInfo& info);

  // Extracts the current entry into `folder` (made when missing); with `ignore_path` only the
  // entry's file name is used. Refused (false): names that are absolute or climb out of the
  // folder with "..", encrypted entries, and too long names. A CRC or data error fails and
  // leaves the file that was there before as it was: each file is written beside its target
  // and replaces it whole (platform/replace_file.h). The file gets the entry's DOS time as its
  // local modification time and the entry's permission bits (never setuid, setgid, sticky or a
  // link); an entry without them keeps the mode of the file it replaces.
  bool UnzipFile(const std::string& folder, bool ignore_path = false);

  // The path (native separators) at which UnzipFile(folder, ignore_path) puts the current entry,
  // with the entry's information. False when UnzipFile would refuse the entry (`info.name`
  // empty when its information can't be read).
  bool GetEntryTarget(const std::string& folder, bool ignore_path, ZipEntryInfo& info,
                      std::string& target);

  // Makes every missing folder of the folder part of `file_path`; false when it has none.
  static bool CreateFilePath(const std::string& file_path);

  // Makes `folder` with all missing parents; true when it exists afterwards.
  static bool CreateFolder(const std::string& folder);

  // Sets the modification time of `file_path` to the DOS date and time, read as local time;
  // the access time is kept.
  static bool SetEntryFileTime(const std::string& file_path, std::uint32_t dos_date_time);

 private:
  // The DOS date and time as a time, read as local time.
  static std::optional<std::time_t> EntryTime(std::uint32_t dos_date_time);
  bool EntryMatches(const std::string& extension);

  void* zip_ = nullptr;      // the minizip handle, null while closed
  std::string last_folder_;  // the folder made for the last extracted file
};

}  // namespace brelvo
