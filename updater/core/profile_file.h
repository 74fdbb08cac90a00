// INI files read and written with the semantics of the Windows profile-string service, as the
// updater's settings file and INI actions need them.
//
// Reading: a file that begins with FF FE is UTF-16LE, any other is text in the "ANSI" code page
// (CP936). "[name]" opens a section, "key=value" holds a value, lines starting with ";" are
// comments. Section and key names match ignoring ASCII letter case; the first matching section and
// in it the first matching key count. Values are read whole, with blanks around them removed and
// then one enclosure of the station's INI writer taken off: three double quotes on each side, else
// backquotes, else double quotes. A value that opens three double quotes and does not close them
// on its line runs on, its lines kept whole, to the first line that ends in """.
//
// Writing changes only the line of the key (or adds the key, and the section) and keeps every
// other byte of the file, in the file's own encoding. Values are enclosed as the station's writer
// does it. A write after which the file would not read back the value exactly, or would read
// another key otherwise (a value that starts with an enclosure's quotes, a line of it that ends in
// """ before a line break, a name holding "=" or "]"), is refused and changes nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brelvo {

// A loaded INI file. Texts in and out are UTF-8.
class ProfileFile {
 public:
  // Loads the file; a missing or unreadable file gives an empty profile (Exists() false). One
  // that is there but could not be read is never saved over (Save gives the read's error).
  static ProfileFile Load(const std::string& path);

  // Whether the file could be read.
  bool Exists() const { return exists_; }

  // The value of the key in the section; nullopt when the section or the key is missing. A key
  // that is present with an empty value gives the empty text.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // What Get gives for every key that it finds, by lower-case section and key name.
  std::map<std::pair<std::string, std::string>, std::string> AllValues() const;

  // Replaces the key's value in its section, or adds the key at the end of the section, or adds
  // the section with the key at the end of the file. False, and the profile left as it was, when
  // the value (enclosed) or the names would not read back exactly as given, or would change what
  // another key reads.
  [[nodiscard]] bool Set(std::string_view section, std::string_view key, std::string_view value);

  // Writes the profile to the path durably (platform::WriteFileDurably: beside it, flushed,
  // renamed over it, its folder flushed): once it returns without an error a power cut keeps the
  // new file. On an error the file is left as it was: illegal_byte_sequence when a changed line
  // cannot be encoded (a character outside CP936 in an ANSI file) or the file is a damaged UTF-16
  // file (an odd number of bytes), the error of Load's read when the file was there but could not
  // be read, else the error of the write or of a flush.
  [[nodiscard]] std::error_code Save(const std::string& path) const;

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
  // Set's change of the lines, unchecked.
  void Replace(std::string_view section, std::string_view key, std::string_view value);
  // The line end that the file uses ("\r\n" for a new file), as UTF-8.
  std::string LineEnd() const;
  // The UTF-8 form of a line's end bytes.
  std::string EndText(const Line& line) const;

  bool exists_ = false;
  bool utf16_ = false;
  bool odd_utf16_ = false;      // a UTF-16 file with a stray last byte: never rewritten
  std::error_code unreadable_;  // why a file that is there could not be read: never rewritten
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
[[nodiscard]] std::error_code WriteProfileString(const std::string& path, std::string_view section,
                                                 std::string_view key, std::string_view value);

}  // namespace brelvo
