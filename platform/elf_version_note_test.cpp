/*
 * Checks the reader of version records in ELF notes, on the running test program and on images put
 * together byte by byte. Descriptor encodes a record's content, Note wraps it with owner and type,
 * and ElfWithNotes puts the notes into a small file with a section table. All three take the byte
 * order separately, so the same flag has to reach each of them for a consistent image. The tests
 * write images to a temporary path, read them back and compare versions, strings and error codes.
 */
#include "platform/elf_version_note.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/pe_test_image.h"
#include "platform/process.h"

namespace platform {
namespace {

using namespace platform::testing;

// The process id keeps test programs that run at the same time off each other's files. Within one
// process the same name gives the same path, so the loops below write over one file and remove it
// once.
std::string TempFile(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(::getpid())))
      .string();
}

// A minimal ELF file of the given class and byte order whose one section is a note section
// holding `notes`.
Blob ElfWithNotes(bool wide, bool big, const Blob& notes) {
  const size_t header = wide ? 64 : 52, entry = wide ? 64 : 40;
  Blob b(header, 0);
  // Writes the low n bytes of v at an offset, growing the image if needed: 2 in two bytes becomes
  // 00 02 in big order and 02 00 in little.
  auto put = [&](size_t at, uint64_t v, size_t n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    for (size_t i = 0; i < n; ++i) b[at + (big ? n - 1 - i : i)] = static_cast<uint8_t>(v >> 8 * i);
  };
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = wide ? 2 : 1, b[5] = big ? 2 : 1;
  // The layout is header, notes, section table. In the 32-bit class, 40 bytes of notes put the
  // table at 52 + 40 = 92 and the end of the file at 92 + 2 * 40 = 172.
  const size_t data = header, table = header + notes.size();
  b.insert(b.end(), notes.begin(), notes.end());
  b.resize(table + 2 * entry, 0);
  put(wide ? 0x28 : 0x20, table, wide ? 8 : 4);  // e_shoff
  put(wide ? 0x3a : 0x2e, entry, 2);             // e_shentsize
  put(wide ? 0x3c : 0x30, 2, 2);                 // e_shnum: a null section, then the notes
  put(table + entry + 4, 7, 4);                  // SHT_NOTE
  put(table + entry + (wide ? 0x18 : 0x10), data, wide ? 8 : 4);
  put(table + entry + (wide ? 0x20 : 0x14), notes.size(), wide ? 8 : 4);
  return b;
}

// One note in the byte order given, its name and descriptor padded to 4 bytes.
Blob Note(bool big, const std::string& owner, uint32_t type, const Blob& desc) {
  Blob b(12, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> 8 * i);
  };
  // The name's size counts its closing zero but not the padding: 4 for GNU, 8 for Corvane. The
  // descriptor's size leaves out its padding too.
  put32(0, static_cast<uint32_t>(owner.size() + 1));
  put32(4, static_cast<uint32_t>(desc.size()));
  put32(8, type);
  b.insert(b.end(), owner.begin(), owner.end());
  b.push_back(0);
  Pad4(b);
  b.insert(b.end(), desc.begin(), desc.end());
  Pad4(b);
  return b;
}

// Adds nothing between the parts: Note already pads to a multiple of 4, so the next note starts
// aligned.
Blob Concat(const std::vector<Blob>& parts) {
  Blob b;
  for (const Blob& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Eight 16-bit numbers in the given byte order, four for the file version and four for the product
// version, then the texts as raw bytes, which byte order does not touch.
Blob Descriptor(bool big, std::array<uint16_t, 8> parts, const std::string& texts) {
  Blob b;
  for (uint16_t p : parts) {
    b.push_back(static_cast<uint8_t>(big ? p >> 8 : p));
    b.push_back(static_cast<uint8_t>(big ? p : p >> 8));
  }
  b.insert(b.end(), texts.begin(), texts.end());
  return b;
}

TEST(ElfVersionNote, AProgramBuiltHereReadsAsItsVersionBlock) {
  auto info = ReadVersionInfo(*ExecutablePath());
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_TRUE(info->has_fixed);
  EXPECT_EQ(info->file_version, (std::array<uint16_t, 4>{3, 1, 4, 15}));
  EXPECT_EQ(info->product_version, info->file_version);
  ASSERT_EQ(info->tables.size(), 1u);
  const VersionStringTable& t = info->tables[0];
  EXPECT_EQ(t.Get("FileVersion"), "3.1.4.15");
  EXPECT_EQ(t.Get("ProductName"), "Corvane \"platform\" test");
  EXPECT_EQ(t.Get("InternalName"), "platform_test");
  EXPECT_EQ(t.Get("CompanyName"), "Corvane");
  EXPECT_TRUE(t.Get("LegalCopyright").has_value());

  // A PE file still reads through its version block.
  const std::string pe = TempFile("pe.exe");
  WriteFile(pe, PeImage({{1033, VersionBlock({{u"040904b0", {{u"FileVersion", u"2.0"}}}})}}));
  EXPECT_EQ(ReadVersionInfo(pe)->tables[0].Get("FileVersion"), "2.0");
  std::filesystem::remove(pe);
}

TEST(ElfVersionNote, ClassesAndByteOrders) {
  const std::string path = TempFile("note.elf");
  for (bool wide : {false, true}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " big" : " little"));
      // The explicit length keeps the zeros inside the text: 12 + 8 + 5 = 25 bytes. With 16 bytes
      // of numbers the descriptor has 41, so this note also needs padding at its end.
      const std::string texts(
          "FileVersion\0"
          "1.2.3.4\0"
          "Lone\0",
          25);
      const Blob notes = Concat({
          Note(big, "GNU", 1, Blob(16, 0xee)),  // another owner's note of the same type
          Note(big, "Corvane", 2, Blob(4, 0)),  // another type of ours
          Note(big, "Corvane", kVersionNoteType, Descriptor(big, {1, 2, 3, 4, 5, 6, 7, 8}, texts)),
      });
      WriteFile(path, ElfWithNotes(wide, big, notes));
      auto info = ReadElfVersionNote(path);
      ASSERT_TRUE(info.has_value()) << info.error().message();
      EXPECT_EQ(info->file_version, (std::array<uint16_t, 4>{1, 2, 3, 4}));
      EXPECT_EQ(info->product_version, (std::array<uint16_t, 4>{5, 6, 7, 8}));
      ASSERT_EQ(info->tables[0].strings.size(), 1u) << "a name without a value is dropped";
      EXPECT_EQ(info->tables[0].Get("FileVersion"), "1.2.3.4");
    }
  }
  std::filesystem::remove(path);
}

TEST(ElfVersionNote, FilesWithoutARecordAndDamagedOnes) {
  const std::string path = TempFile("bad.elf");
  struct Case {
    const char* name;
    Blob bytes;
    std::errc want;
  };
  // The descriptor claims 16 + 11 = 27 bytes, so the note needs 12 + 8 + 27 = 47; cutting 8 off
  // its padded 48 leaves 40.
  Blob cut = Note(false, "Corvane", kVersionNoteType, Descriptor(false, {}, "FileVersion"));
  cut.resize(cut.size() - 8);
  Blob overlong = Note(false, "Corvane", kVersionNoteType, Descriptor(false, {}, ""));
  // Byte 4 is the low byte of the little-endian descriptor size, so 16 becomes 255.
  overlong[4] = 0xff;  // a descriptor size past the section
  const Case cases[] = {
      {"no note of ours", ElfWithNotes(true, false, Note(false, "GNU", 1, Blob(4, 0))),
       std::errc::no_message_available},
      {"a descriptor too short", ElfWithNotes(true, false, Note(false, "Corvane", 1, Blob(8, 0))),
       std::errc::invalid_argument},
      {"a note cut short", ElfWithNotes(true, false, cut), std::errc::invalid_argument},
      {"a size past the section", ElfWithNotes(true, false, overlong), std::errc::invalid_argument},
      {"a text file", Blob{'n', 'o', ' ', 'E', 'L', 'F'}, std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.bytes);
    auto info = ReadElfVersionNote(path);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), c.want);
  }
  // Every cut of a valid file fails cleanly or reads the record.
  const Blob full = ElfWithNotes(
      false, true, Note(true, "Corvane", 1, Descriptor(true, {}, std::string("A\0B\0", 4))));
  // The section table comes last, so each prefix lacks at least the table's final byte.
  for (size_t len = 0; len < full.size(); ++len) {
    WriteFile(path, Blob(full.begin(), full.begin() + static_cast<long>(len)));
    (void)ReadElfVersionNote(path);
  }
  std::filesystem::remove(path);

  EXPECT_EQ(ReadVersionInfo("/nonexistent/program").error(), std::errc::no_such_file_or_directory);
  // A library built here without a record (the loader's test plug-in).
  EXPECT_EQ(ReadVersionInfo(ANSWER_PLUGIN_PATH).error(), std::errc::no_message_available);
}

}  // namespace
}  // namespace platform
