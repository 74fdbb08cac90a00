// Feeds arbitrary bytes to UnTar as a gzip tar archive; nothing may be written outside the target
// folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "pkg/utils/untar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path dir =
      fs::temp_directory_path() / ("untar_fuzz_" + std::to_string(std::random_device{}()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const fs::path tgz = dir / "in.tgz";
  std::ofstream(tgz, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)pos::utils::UnTar((dir / "out").string(), tgz.string());
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path() != tgz && e.path() != dir / "out") __builtin_trap();  // escaped the folder
  }
  return 0;
}
