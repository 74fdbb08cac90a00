// Writing zip archives for the tests of the zip reader and the unzip action.
#pragma once

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace brelvo::testing {

struct Entry {
  std::string name;
  std::string data;
  int method = Z_DEFLATED;
  const char* password = nullptr;
  unsigned long flags = 0;
  unsigned long external = 0;
  unsigned long made_by = 0;  // high byte: host system (3 Unix)
};

// Writes a zip archive with minizip; every entry carries the DOS time 2021-03-04 05:06:08.
inline void WriteZip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const Entry& e : entries) {
    zip_fileinfo zi{};
    zi.tmz_date = {8, 6, 5, 4, 2, 2021};  // sec, min, hour, mday, mon (0-based), year
    zi.external_fa = e.external;
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size());
    ASSERT_EQ(zipOpenNewFileInZip4(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                   e.method, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, e.password, crc, e.made_by, e.flags),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

}  // namespace brelvo::testing
