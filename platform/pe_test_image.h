// Builds small PE files with version blocks, for the tests of the version readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

using Blob = std::vector<uint8_t>;

// Writes little-endian into bytes that must already exist; nothing here grows the blob.
inline void Put16(Blob& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Blob& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Pad4(Blob& b) {
  while (b.size() % 4) b.push_back(0);
}
inline void AppendWide(Blob& b, const std::u16string& s) {
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
}

// One node of a version block.
inline Blob VersionNode(const std::u16string& key, uint16_t type, const Blob& value,
                        uint16_t value_len, const std::vector<Blob>& children) {
  // The six header bytes are filled in last, because the total length is known only once the
  // children are in. With the key u"FileVersion" the header and key take 6 + 24 = 30 bytes, so the
  // value starts at 32.
  Blob out(6, 0);
  AppendWide(out, key);
  Pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& c : children) {
    Pad4(out);
    out.insert(out.end(), c.begin(), c.end());
  }
  // The length leaves out padding after this node; the parent adds that before the next child. The
  // field has 16 bits, so a node must stay below 65536 bytes.
  Put16(out, 0, static_cast<uint16_t>(out.size()));
  Put16(out, 2, value_len);
  Put16(out, 4, type);
  return out;
}

struct Table {
  std::u16string lang_cp;  // such as u"040904b0"
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// A VS_VERSIONINFO block with a fixed part of file version 1.2.3.4 and the given tables.
inline Blob VersionBlock(const std::vector<Table>& tables) {
  Blob fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BDu);
  // The high half of the word is the first number of the pair: 1.2 is stored as the bytes 02 00 01
  // 00. The product version stays zero.
  Put32(fixed, 8, (1u << 16) | 2u);
  Put32(fixed, 12, (3u << 16) | 4u);
  std::vector<Blob> tnodes;
  for (const auto& t : tables) {
    std::vector<Blob> strs;
    for (const auto& [k, v] : t.strings) {
      Blob val;
      AppendWide(val, v);
      // The length of a text value counts UTF-16 units with the terminator, so "1.0" gives 4.
      strs.push_back(VersionNode(k, 1, val, static_cast<uint16_t>(v.size() + 1), {}));
    }
    tnodes.push_back(VersionNode(t.lang_cp, 1, {}, 0, strs));
  }
  Blob sfi = VersionNode(u"StringFileInfo", 1, {}, 0, tnodes);
  return VersionNode(u"VS_VERSION_INFO", 0, fixed, 52, {sfi});
}

// A PE32 image whose resources hold version blocks with the id 1, one per (language, block).
inline Blob PeImage(const std::vector<std::pair<uint16_t, Blob>>& versions) {
  const uint32_t kRva = 0x1000, kRaw = 0x200;
  Blob rsrc;
  auto dir = [&](const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    // Appends at the current end, so the calls below must come in the order of their precomputed
    // offsets.
    size_t at = rsrc.size();
    rsrc.resize(at + 16 + entries.size() * 8, 0);
    Put16(rsrc, at + 14, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      Put32(rsrc, at + 16 + i * 8, entries[i].first);
      Put32(rsrc, at + 20 + i * 8, entries[i].second);
    }
    return at;
  };
  const size_t n = versions.size();
  // Each directory takes 16 bytes plus 8 per entry; the first two hold one entry each, giving 24
  // and 48. With two languages the leaves start at 48 + 16 + 16 = 80 and the first block at 80 +
  // 32 = 112.
  const uint32_t d2 = 24, d3 = 48, leaves = static_cast<uint32_t>(d3 + 16 + n * 8);
  dir({{16, 0x80000000u | d2}});
  dir({{1, 0x80000000u | d3}});
  std::vector<std::pair<uint32_t, uint32_t>> langs;
  for (size_t i = 0; i < n; ++i)
    langs.push_back({versions[i].first, leaves + static_cast<uint32_t>(i * 16)});
  dir(langs);
  rsrc.resize(leaves + n * 16, 0);
  for (size_t i = 0; i < n; ++i) {
    Pad4(rsrc);
    uint32_t off = static_cast<uint32_t>(rsrc.size());
    rsrc.insert(rsrc.end(), versions[i].second.begin(), versions[i].second.end());
    // A leaf holds an address in the loaded image, not an offset in the resources: a block at 112
    // gets 0x1070.
    Put32(rsrc, leaves + i * 16, kRva + off);
    Put32(rsrc, leaves + i * 16 + 4, static_cast<uint32_t>(versions[i].second.size()));
  }
  Blob pe(kRaw, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(pe, 0x3c, 0x40);
  pe[0x40] = 'P';
  pe[0x41] = 'E';
  // The headers end at 0x44 + 20 + 224 + 40 = 0x160, inside the 0x200 bytes reserved before the
  // section data.
  size_t coff = 0x44, opt = coff + 20, sec = opt + 224;
  Put16(pe, coff, 0x14c);
  Put16(pe, coff + 2, 1);
  Put16(pe, coff + 16, 224);
  Put16(pe, opt, 0x10b);
  Put32(pe, opt + 92, 16);
  Put32(pe, opt + 96 + 16, kRva);
  Put32(pe, opt + 96 + 20, static_cast<uint32_t>(rsrc.size()));
  std::memcpy(&pe[sec], ".rsrc", 5);
  Put32(pe, sec + 8, static_cast<uint32_t>(rsrc.size()));
  Put32(pe, sec + 12, kRva);
  Put32(pe, sec + 16, static_cast<uint32_t>(rsrc.size()));
  Put32(pe, sec + 20, kRaw);
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());
  return pe;
}

inline void WriteFile(const std::string& path, const Blob& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace platform::testing
