// Feeds arbitrary bytes to the zip reader as an archive and extracts every entry into a scratch
// folder; nothing may be written outside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/socket_owner.h"
#include "updater/update/unzipper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path dir =
      fs::temp_directory_path() / ("unzip_fuzz_" + std::to_string(platform::SelfPid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const fs::path zip = dir / "in.zip";
  std::ofstream(zip, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  brelvo::CUnzipper unzipper(zip.string());
  unzipper.GetFileCount();
  int entries = 0;
  for (bool more = unzipper.FirstEntry(); more && entries < 64; more = unzipper.NextEntry()) {
    brelvo::ZipEntryInfo info;
    unzipper.GetEntryInfo(info);
    unzipper.UnzipFile((dir / "out").string(), entries % 2 == 1);
    ++entries;
  }
  unzipper.CloseZip();
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path() != zip && e.path() != dir / "out") __builtin_trap();  // escaped the folder
  }
  return 0;
}
