// INI files read and written with the semantics of the Windows profile-string service, as the
// updater's settings file and INI actions need them.
//
// Reading: a file that begins with FF FE is UTF-16LE, any other is text in the "ANSI" code page
// (CP936). "[name]" opens a section, "key=value" holds a value, lines starting with ";" are
// comments. Section and key names match ignoring ASCII letter case; the first matching section and
// in it the first matching key count. Values are read whole, with blanks around them removed and
// then one enclosure of the station's INI writer taken off: three double quotes on each side (such
// a value may span lines), else backquotes, else double quotes.
//
// Writing changes only the line of the key (or adds the key, and the section) and keeps every
// other byte of the file, in the file's own encoding. Values are enclosed as the station's writer
// does it, so that reading gives back exactly what was written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo {

// A loaded INI file. Texts in and out are UTF-8.
class ProfileFile {
 public:
  // Loads the file; a missing or unreadable file gives an empty profile (Exists() false).
  static ProfileFile Load(const std::string& path);

  // Whether the file could be read.
  bool Exists() const { return exists_; }

  // The value of the key in the section; nullopt when the section or the key is missing. A key
  // that is present with an empty value gives the empty text.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Replaces the key's value in its section, or adds the key at the end of the section, or adds
  // the section with the key at the end of the file.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // Writes the profile to the path (a new file beside it renamed over it, made durable by the
  // next platform::SyncCommittedReplacements, as the installed files are). False, and the file
  // left as it was, when a changed line cannot be encoded (a character outside CP936 in an ANSI
  // file), the file is a damaged UTF-16 file (an odd number of bytes) or cannot be written.
  bool Save(const std::string& path) const;

 private:
  struct Line {
    std::string raw;                  // the bytes of the line in the file's encoding, without end
    std::string raw_end;              // the line's end bytes (CR LF, LF or none)
    std::optional<std::string> text;  // UTF-8; nullopt when the bytes could not be decoded
    bool changed = false;             // Save encodes text and end instead of using raw bytes
    std::string end;                  // UTF-8 line end of a changed line
  };
  struct Entry {
    std::size_t first_line;  // the key's line
    std::size_t last_line;   // the last line of its value (a value in """ may span lines)
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::size_t header_line;
    std::vector<Entry> entries;
  };

  std::vector<Section> Parse() const;
  // The line end that the file uses ("\r\n" for a new file), as UTF-8.
  std::string LineEnd() const;
  // The UTF-8 form of a line's end bytes.
  std::string EndText(const Line& line) const;

  bool exists_ = false;
  bool utf16_ = false;
  bool odd_utf16_ = false;  // a UTF-16 file with a stray last byte: never rewritten
  std::vector<Line> lines_;
};

// The value enclosed as the station's INI writer encloses it: in three double quotes when it
// holds a line break or a backquote, else in backquotes when it holds "#" or ";", else in double
// quotes when it begins or ends with white space, else unchanged.
std::string EncloseProfileValue(std::string_view value);

// Reads one value (see ProfileFile::Get).
std::optional<std::string> ReadProfileString(const std::string& path, std::string_view section,
                                             std::string_view key);

// Writes one value (see ProfileFile::Set and Save).
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace brelvo
