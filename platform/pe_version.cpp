/*
 * Reads version information out of program files. The whole PE file is loaded and its headers are
 * walked to the resources, where a three-level directory of type, id and language leads to a leaf
 * that locates the data. That data is a tree of length-prefixed nodes, which the parser descends
 * from the root over the string tables to the single strings. A file that turns out not to be a
 * valid PE image is handed to the ELF note reader.
 */
#include "platform/pe_version.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/elf_version_note.h"
#include "platform/encoding.h"

namespace platform {

namespace {

std::error_code Bad() { return std::make_error_code(std::errc::invalid_argument); }

// A view of a buffer that must outlive it. U16 and U32 read little-endian without a bounds check,
// so callers first need Has or a limit known to lie inside the buffer.
struct Bytes {
  const std::vector<uint8_t>& d;
  // Subtracting, instead of adding off + n, keeps a huge length from wrapping round and passing.
  bool Has(size_t off, size_t n) const { return off <= d.size() && n <= d.size() - off; }
  uint16_t U16(size_t off) const { return static_cast<uint16_t>(d[off] | d[off + 1] << 8); }
  uint32_t U32(size_t off) const {
    return static_cast<uint32_t>(d[off]) | static_cast<uint32_t>(d[off + 1]) << 8 |
           static_cast<uint32_t>(d[off + 2]) << 16 | static_cast<uint32_t>(d[off + 3]) << 24;
  }
};

struct Section {
  uint32_t va, vsize, raw, rawsize;
};

// Maps an address of the loaded image to a file offset.
std::optional<size_t> RvaToOffset(const std::vector<Section>& sections, uint32_t rva) {
  for (const auto& s : sections) {
    uint32_t size = std::max(s.vsize, s.rawsize);
    if (rva >= s.va && rva - s.va < size) {
      uint32_t delta = rva - s.va;
      // Past its raw data a section exists only in memory, so there is no file offset. With va
      // 0x1000, raw 0x200 and rawsize 0x300, address 0x1070 gives 0x270 and 0x1300 gives none.
      if (delta >= s.rawsize) return std::nullopt;
      return static_cast<size_t>(s.raw) + delta;
    }
  }
  return std::nullopt;
}

// The entries of one resource directory: (id or name flag, offset with subdirectory flag).
std::expected<std::vector<std::pair<uint32_t, uint32_t>>, std::error_code> DirEntries(
    const Bytes& b, size_t base, uint32_t dir_off) {
  size_t at = base + dir_off;
  if (!b.Has(at, 16)) return std::unexpected(Bad());
  size_t n = static_cast<size_t>(b.U16(at + 12)) + b.U16(at + 14);
  if (!b.Has(at + 16, n * 8)) return std::unexpected(Bad());
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(b.U32(at + 16 + i * 8), b.U32(at + 20 + i * 8));
  return out;
}

// Leaves *at behind the terminating zero, or where fewer than two bytes remain before `end`, which
// must lie inside the buffer.
std::u16string ReadWide(const Bytes& b, size_t* at, size_t end) {
  std::u16string s;
  while (*at + 2 <= end) {
    char16_t c = static_cast<char16_t>(b.U16(*at));
    *at += 2;
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

std::string Utf8(const std::u16string& s) {
  auto r = Utf16ToUtf8(s);
  return r ? *r : std::string();
}

size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

struct Node {
  size_t start, end;  // the node's bytes
  uint16_t value_len, type;
  std::u16string key;
  size_t value;     // offset of the value
  size_t children;  // offset of the first child
};

// Reads a node's header and key and works out where its value and children lie, without reading
// those. `limit` is the end of the parent, which a node may not pass.
std::optional<Node> ReadNode(const Bytes& b, size_t at, size_t limit) {
  if (!b.Has(at, 6) || at + 6 > limit) return std::nullopt;
  Node n;
  n.start = at;
  uint16_t len = b.U16(at);
  // Refusing a length below the 6-byte header also guarantees that the loops over siblings move
  // forward.
  if (len < 6 || at + len > limit) return std::nullopt;
  n.end = at + len;
  n.value_len = b.U16(at + 2);
  n.type = b.U16(at + 4);
  size_t p = at + 6;
  n.key = ReadWide(b, &p, n.end);
  n.value = Align4(p);
  // Text values are counted in UTF-16 units and binary ones in bytes: a length of 4 means 8 bytes
  // for type 1.
  size_t value_bytes = n.type == 1 ? size_t{n.value_len} * 2 : n.value_len;
  // The clamp makes an overlong value length leave the node without children instead of pointing
  // past its end.
  n.children = std::min(Align4(n.value + value_bytes), n.end);
  return n;
}

}  // namespace

std::optional<std::string> VersionStringTable::Get(const std::string& key) const {
  for (const auto& [k, v] : strings) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::expected<std::vector<uint8_t>, std::error_code> ReadPeResource(
    const std::string& path, uint16_t type, uint16_t id, const std::vector<uint16_t>& languages) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // Only a file that begins like a PE image is read whole.
  char head[2] = {};
  if (!in.read(head, 2) || head[0] != 'M' || head[1] != 'Z') return std::unexpected(Bad());
  in.seekg(0, std::ios::end);
  const std::streamoff file_size = in.tellg();
  if (file_size < 0) return std::unexpected(Bad());
  std::vector<uint8_t> d(static_cast<size_t>(file_size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(d.data()), file_size)) return std::unexpected(Bad());
  Bytes b{d};
  if (!b.Has(0, 64) || d[0] != 'M' || d[1] != 'Z') return std::unexpected(Bad());
  size_t pe = b.U32(0x3c);
  if (!b.Has(pe, 24) || std::memcmp(&d[pe], "PE\0\0", 4) != 0) return std::unexpected(Bad());
  size_t coff = pe + 4;
  uint16_t nsections = b.U16(coff + 2);
  uint16_t opt_size = b.U16(coff + 16);
  size_t opt = coff + 20;
  if (!b.Has(opt, opt_size) || opt_size < 2) return std::unexpected(Bad());
  uint16_t magic = b.U16(opt);
  // The 64-bit optional header (0x20b) has its directory count at 108, the 32-bit one (0x10b) at
  // 92. The 8-byte directory slots follow the count and the resources are slot 2, so at least
  // three slots must be there.
  size_t count_at = magic == 0x20b ? 108 : magic == 0x10b ? 92 : 0;
  if (count_at == 0 || opt_size < count_at + 4) return std::unexpected(Bad());
  uint32_t ndirs = b.U32(opt + count_at);
  if (ndirs <= 2 || opt_size < count_at + 4 + 3 * 8) {
    return std::unexpected(std::make_error_code(std::errc::no_message_available));
  }
  uint32_t res_rva = b.U32(opt + count_at + 4 + 2 * 8);
  if (res_rva == 0) return std::unexpected(std::make_error_code(std::errc::no_message_available));

  std::vector<Section> sections;
  size_t sec = opt + opt_size;
  if (!b.Has(sec, size_t{nsections} * 40)) return std::unexpected(Bad());
  for (size_t i = 0; i < nsections; ++i) {
    size_t s = sec + i * 40;
    sections.push_back({b.U32(s + 12), b.U32(s + 8), b.U32(s + 20), b.U32(s + 16)});
  }
  auto base = RvaToOffset(sections, res_rva);
  if (!base) return std::unexpected(Bad());

  auto missing = std::unexpected(std::make_error_code(std::errc::no_message_available));
  // Level 1: type; level 2: id; level 3: language.
  auto find_id = [&](uint32_t dir, uint16_t want) -> std::expected<uint32_t, std::error_code> {
    auto entries = DirEntries(b, *base, dir);
    if (!entries) return std::unexpected(entries.error());
    for (auto [name, off] : *entries) {
      // The high bit marks a named entry, whose other bits locate its name and must not be
      // compared with an id.
      if ((name & 0x80000000u) == 0 && name == want) return off;
    }
    return std::unexpected(std::make_error_code(std::errc::no_message_available));
  };
  auto types = find_id(0, type);
  if (!types) return std::unexpected(types.error());
  // In the offset, the high bit means that it leads to a further directory. The first two levels
  // need it set, the leaf needs it clear.
  if ((*types & 0x80000000u) == 0) return std::unexpected(Bad());
  auto ids = find_id(*types & 0x7fffffffu, id);
  if (!ids) return std::unexpected(ids.error());
  if ((*ids & 0x80000000u) == 0) return std::unexpected(Bad());
  auto langs = DirEntries(b, *base, *ids & 0x7fffffffu);
  if (!langs) return std::unexpected(langs.error());

  std::optional<uint32_t> leaf;
  if (languages.empty()) {
    if (!langs->empty()) leaf = langs->front().second;
  } else {
    // The caller's order decides, not the file's: with {1033, 0} wanted, 1033 wins even when 0 is
    // stored first.
    for (uint16_t want : languages) {
      for (auto [name, off] : *langs) {
        if (!leaf && (name & 0x80000000u) == 0 && name == want) leaf = off;
      }
    }
  }
  if (!leaf) return missing;
  if (*leaf & 0x80000000u) return std::unexpected(Bad());
  size_t entry = *base + *leaf;
  if (!b.Has(entry, 16)) return std::unexpected(Bad());
  // The leaf's position is relative to the resource base, but the address stored in it belongs to
  // the loaded image and has to be mapped again.
  auto data = RvaToOffset(sections, b.U32(entry));
  uint32_t size = b.U32(entry + 4);
  if (!data || !b.Has(*data, size)) return std::unexpected(Bad());
  return std::vector<uint8_t>(d.begin() + static_cast<long>(*data),
                              d.begin() + static_cast<long>(*data + size));
}

std::expected<VersionInfo, std::error_code> ParseVersionBlock(const std::vector<uint8_t>& data) {
  Bytes b{data};
  auto root = ReadNode(b, 0, data.size());
  if (!root || root->key != u"VS_VERSION_INFO") return std::unexpected(Bad());
  VersionInfo info;
  if (root->value_len >= 52 && b.Has(root->value, 52) && b.U32(root->value) == 0xFEEF04BDu) {
    size_t v = root->value;
    info.has_fixed = true;
    // Each 32-bit word keeps its low half first: the bytes 02 00 01 00 at v + 8 read as 2, then 1,
    // and give version 1.2.
    info.file_version = {b.U16(v + 10), b.U16(v + 8), b.U16(v + 14), b.U16(v + 12)};
    info.product_version = {b.U16(v + 18), b.U16(v + 16), b.U16(v + 22), b.U16(v + 20)};
  }
  for (size_t at = root->children; at < root->end;) {
    auto child = ReadNode(b, at, root->end);
    if (!child) return std::unexpected(Bad());
    if (child->key == u"StringFileInfo") {
      for (size_t t = child->children; t < child->end;) {
        auto table = ReadNode(b, t, child->end);
        if (!table) return std::unexpected(Bad());
        VersionStringTable st;
        std::string key = Utf8(table->key);
        // "040904b0" gives language 0x0409 and code page 0x04b0. With a key of another length both
        // stay 0 and the strings are still kept.
        if (key.size() == 8) {
          std::from_chars(key.data(), key.data() + 4, st.language, 16);
          std::from_chars(key.data() + 4, key.data() + 8, st.codepage, 16);
        }
        for (size_t s = table->children; s < table->end;) {
          auto str = ReadNode(b, s, table->end);
          if (!str) return std::unexpected(Bad());
          size_t p = str->value;
          // The stated length only tells empty from non-empty; the text runs to its terminator or
          // the node's end.
          std::string value = str->value_len == 0 ? "" : Utf8(ReadWide(b, &p, str->end));
          st.strings.emplace_back(Utf8(str->key), std::move(value));
          s = Align4(str->end);
        }
        info.tables.push_back(std::move(st));
        t = Align4(table->end);
      }
    }
    at = Align4(child->end);
  }
  return info;
}

std::expected<VersionInfo, std::error_code> ReadVersionInfo(
    const std::string& path, const std::vector<uint16_t>& languages) {
  auto data = ReadPeResource(path, kVersionResourceType, 1, languages);
  if (data) return ParseVersionBlock(*data);
  // This error covers files that are not PE, so the ELF reader gets its turn; a damaged PE file
  // takes this way too. Other errors, such as a PE file without the resource, are final.
  if (data.error() != std::errc::invalid_argument) return std::unexpected(data.error());
  return ReadElfVersionNote(path);
}

}  // namespace platform
