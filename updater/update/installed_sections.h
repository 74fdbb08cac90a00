// The installed sections: which version of each section of the release is installed, kept in
// "sections_<application name>.xml" in the updater's folder.
//
// The file is UTF-8 without a byte-order mark:
//   <?xml version="1.0" ?>
//   <SECTIONS>
//     <SECTION name="core" version="1.2" />
//   </SECTIONS>
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo {

struct CInstalledSection {
  std::string name;
  std::string version;
};

// The list. Process-wide; used by one thread at a time in the order of the update run, no lock.
class CInstalledSections {
 public:
  static constexpr int kMaxEntries = 1024;

  // The list, made empty on the first call.
  static CInstalledSections& GetInstance();

  // The file of the configured application: %updaterroot% followed by "sections_<name>.xml";
  // separators in the name become "_", so the file stays in the updater's folder.
  static std::string FilePath();

  // The version of the first entry whose name equals the lower-cased argument exactly;
  // "0.0.0.0" when there is none.
  std::string GetVersion(std::string_view name) const;

  // Records the section's version under its lower-cased name: replaces the version of an entry
  // of exactly that name, else appends one (refused with a log line beyond kMaxEntries).
  void SetVersion(std::string_view name, std::string_view version);

  int GetCount() const { return static_cast<int>(entries_.size()); }
  // The entry at the index (below the count).
  CInstalledSection GetEntry(int index) const { return entries_.at(index); }

  // Appends the file's SECTION entries as written (names not lower-cased). A missing file adds
  // nothing. A file that is there is read whole or not at all: the reason, with nothing added,
  // when it cannot be read, is empty, is no well-formed XML (cut short) or holds no SECTIONS.
  [[nodiscard]] std::expected<void, std::string> Read(const std::string& path);

  // Saves the list, replacing the file; an empty list writes nothing and leaves an existing
  // file alone. False when the file can't be written.
  bool Write(const std::string& path) const;

  // Empties the list.
  void Reset() { entries_.clear(); }

  CInstalledSections(const CInstalledSections&) = delete;
  CInstalledSections& operator=(const CInstalledSections&) = delete;

 private:
  CInstalledSections() = default;
  void Append(std::string name, std::string version);

  std::vector<CInstalledSection> entries_;
};

}  // namespace brelvo
