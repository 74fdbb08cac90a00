#include "platform/elf_version_note.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace platform {

namespace {

constexpr uint32_t kSectionTypeNote = 7;      // SHT_NOTE
constexpr uint64_t kMostNoteBytes = 1 << 20;  // larger note sections are passed over

std::error_code Bad() { return std::make_error_code(std::errc::invalid_argument); }

// Reads the parts of one ELF file, in its class (32 or 64 bits) and byte order.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : in_(path, std::ios::binary) {}
  bool IsOpen() const { return in_.is_open(); }

  // Reads the identification; false for a file that is no ELF file of a known kind.
  bool ReadIdent() {
    std::vector<uint8_t> ident;
    if (!Read(0, 16, &ident) || std::memcmp(ident.data(),
                                            "\x7f"
                                            "ELF",
                                            4) != 0)
      return false;
    if (ident[4] != 1 && ident[4] != 2) return false;  // ELFCLASS32, ELFCLASS64
    if (ident[5] != 1 && ident[5] != 2) return false;  // ELFDATA2LSB, ELFDATA2MSB
    wide_ = ident[4] == 2;
    big_ = ident[5] == 2;
    return true;
  }
  bool Wide() const { return wide_; }

  bool Read(uint64_t offset, uint64_t size, std::vector<uint8_t>* out) {
    out->resize(static_cast<size_t>(size));
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    return in_ &&
           in_.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
  }

  // An unsigned number of `size` bytes at `at` of `bytes`, in the file's byte order.
  uint64_t Number(const std::vector<uint8_t>& bytes, size_t at, size_t size) const {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
      const uint8_t byte = bytes[at + (big_ ? i : size - 1 - i)];
      v = v << 8 | byte;
    }
    return v;
  }
  // A word of the file's class: 4 bytes in 32-bit files, 8 in 64-bit ones.
  uint64_t Word(const std::vector<uint8_t>& bytes, size_t at32, size_t at64) const {
    return wide_ ? Number(bytes, at64, 8) : Number(bytes, at32, 4);
  }

 private:
  std::ifstream in_;
  bool wide_ = false;
  bool big_ = false;
};

uint64_t Align4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

VersionInfo FromDescriptor(const ElfFile& elf, const std::vector<uint8_t>& desc) {
  VersionInfo info;
  info.has_fixed = true;
  for (size_t i = 0; i < 4; ++i) {
    info.file_version[i] = static_cast<uint16_t>(elf.Number(desc, i * 2, 2));
    info.product_version[i] = static_cast<uint16_t>(elf.Number(desc, 8 + i * 2, 2));
  }
  VersionStringTable table;
  table.codepage = 1200;
  std::vector<std::string> texts;
  size_t at = 16;
  while (at < desc.size()) {
    const auto* start = reinterpret_cast<const char*>(desc.data() + at);
    const size_t left = desc.size() - at;
    const size_t length = strnlen(start, left);
    if (length == left) break;  // no closing NUL: not a whole text
    texts.emplace_back(start, length);
    at += length + 1;
  }
  // Padding leaves empty names at the end; a name without its value is dropped.
  for (size_t i = 0; i + 1 < texts.size(); i += 2) {
    if (texts[i].empty()) break;
    table.strings.emplace_back(texts[i], texts[i + 1]);
  }
  info.tables.push_back(std::move(table));
  return info;
}

// The version note among the notes of one note section, if any.
std::expected<std::optional<VersionInfo>, std::error_code> FindInNotes(
    const ElfFile& elf, const std::vector<uint8_t>& notes) {
  constexpr size_t kOwnerSize = sizeof(kVersionNoteOwner);  // with its NUL
  uint64_t at = 0;
  while (at + 12 <= notes.size()) {
    const uint64_t name_size = elf.Number(notes, at, 4);
    const uint64_t desc_size = elf.Number(notes, at + 4, 4);
    const uint64_t type = elf.Number(notes, at + 8, 4);
    const uint64_t name_at = at + 12;
    const uint64_t desc_at = name_at + Align4(name_size);
    if (desc_at > notes.size() || desc_size > notes.size() - desc_at) {
      return std::unexpected(Bad());
    }
    if (type == kVersionNoteType && name_size == kOwnerSize &&
        std::memcmp(notes.data() + name_at, kVersionNoteOwner, kOwnerSize) == 0) {
      if (desc_size < 16) return std::unexpected(Bad());
      const auto begin = notes.begin() + static_cast<long>(desc_at);
      return FromDescriptor(elf, std::vector<uint8_t>(begin, begin + static_cast<long>(desc_size)));
    }
    at = desc_at + Align4(desc_size);
  }
  return std::nullopt;
}

}  // namespace

std::expected<VersionInfo, std::error_code> ReadElfVersionNote(const std::string& path) {
  ElfFile elf(path);
  if (!elf.IsOpen())
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (!elf.ReadIdent()) return std::unexpected(Bad());
  std::vector<uint8_t> header;
  if (!elf.Read(0, elf.Wide() ? 64 : 52, &header)) return std::unexpected(Bad());
  const uint64_t table = elf.Word(header, 0x20, 0x28);  // e_shoff
  const uint64_t entry_size = elf.Number(header, elf.Wide() ? 0x3a : 0x2e, 2);
  const uint64_t count = elf.Number(header, elf.Wide() ? 0x3c : 0x30, 2);
  if (table == 0 || count == 0) {
    return std::unexpected(std::make_error_code(std::errc::no_message_available));
  }
  if (entry_size < (elf.Wide() ? 64u : 40u)) return std::unexpected(Bad());
  std::vector<uint8_t> section;
  std::vector<uint8_t> notes;
  for (uint64_t i = 0; i < count; ++i) {
    if (!elf.Read(table + i * entry_size, entry_size, &section)) return std::unexpected(Bad());
    if (elf.Number(section, 4, 4) != kSectionTypeNote) continue;
    const uint64_t offset = elf.Word(section, 0x10, 0x18);
    const uint64_t size = elf.Word(section, 0x14, 0x20);
    if (size > kMostNoteBytes) continue;  // not ours: the version note is small
    if (!elf.Read(offset, size, &notes)) return std::unexpected(Bad());
    auto found = FindInNotes(elf, notes);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
  }
  return std::unexpected(std::make_error_code(std::errc::no_message_available));
}

}  // namespace platform
