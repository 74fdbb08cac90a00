// Settings files from outside: loading, reading, rewriting one key and reading it back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "updater/core/profile_file.h"

// Writes each input to one file per process, then loads it and sets one key. When both Set and
// Save succeed, the value must read back exactly under a differently cased key, or the run aborts;
// a refusal is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/brelvo_profile_fuzz_" + std::to_string(::getpid()) + ".ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  brelvo::ProfileFile ini = brelvo::ProfileFile::Load(path);
  (void)ini.Get("UPDATER", "RUNMODE");
  if (ini.Set("APPLICATION", "version", "1.2.3;4") && !ini.Save(path)) {
    const auto back = brelvo::ReadProfileString(path, "APPLICATION", "VERSION");
    if (!back || *back != "1.2.3;4") std::abort();
  }
  return 0;
}
