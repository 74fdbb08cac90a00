// The settings hand-off from outside values: up to eight release values (split at FF bytes, in
// the order of updater_ini::Fields) are written by the station's writer and read by the
// updater's reader, then the first is written by the updater's own writer as its version. Each
// value reads back exactly with every other key as it was, or is refused; a value that the station
// refuses for its enclosure would indeed not read back in the enclosure its rules give it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "pkg/utils/updater_config.h"
#include "pkg/utils/updater_config_test_support.h"
#include "platform/encoding.h"
#include "platform/file_test_support.h"
#include "tests/updater_ini/handoff_check.h"
#include "updater/core/profile_file.h"

namespace {

// The file the round trips go through, removed when the program ends.
struct ScratchFile {
  ScratchFile()
      : path((std::filesystem::temp_directory_path() /
              ("updater_ini_handoff_fuzz_" + std::to_string(std::random_device{}()) + ".ini"))
                 .string()) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::string path;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A refusal of the station's enclosure is needed: the value in that enclosure reads otherwise
// before a key whose value, as the station may write it, ends in """.
void CheckRefusalIsNeeded(const std::string& path, const std::string& value) {
  auto gbk = platform::FromUtf8(
      "[s]\r\nk=" + brelvo::EncloseProfileValue(value) + "\r\nnext=1\"\"\"\r\n\r\n", "GBK");
  if (!gbk) return;  // no GBK form: refused for that anyway
  Put(path, *gbk);
  const brelvo::ProfileFile ini = brelvo::ProfileFile::Load(path);
  Check(ini.Get("s", "k") != value || ini.Get("s", "next") != "1\"\"\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile scratch;
  const std::string& path = scratch.path;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  pos::utils::UpdaterConfig cfg = pos::utils::SampleUpdaterConfig();
  std::size_t start = 0;
  for (const updater_ini::Field& f : updater_ini::Fields()) {
    if (start > input.size()) break;
    const std::size_t end = std::min(input.find('\xFF', start), input.size());
    std::string value(input.substr(start, end - start));
    auto enclosed = pos::utils::EncloseIniValue(value);
    if (enclosed) {
      Check(*enclosed == brelvo::EncloseProfileValue(value));
    } else {
      CheckRefusalIsNeeded(path, value);
    }
    cfg.*f.member = std::move(value);
    start = end + 1;
  }

  auto bytes = pos::utils::UpdaterIniBytes(cfg);
  if (bytes) {
    Put(path, *bytes);
    Check(brelvo::ProfileFile::Load(path).AllValues() == updater_ini::WhatTheUpdaterMustRead(cfg));
  } else {
    const std::string& why = bytes.error().Text();
    Check(why.starts_with("failed to write ini to buffer: ") ||
          why.starts_with("failed to convert to gb2312: "));
  }

  // The updater writes the first value as its version into the file the station wrote (or the
  // sample's file where the station refused): back exactly, or refused and the file unchanged.
  const pos::utils::UpdaterConfig& in_file = bytes ? cfg : pos::utils::SampleUpdaterConfig();
  const std::string before = bytes ? *bytes : *pos::utils::UpdaterIniBytes(in_file);
  Put(path, before);
  const std::string& value = cfg.Language;
  auto want = updater_ini::WhatTheUpdaterMustRead(in_file);
  if (!brelvo::WriteProfileString(path, "APPLICATION", "version", value)) {
    want[{"application", "version"}] = value;
    Check(brelvo::ProfileFile::Load(path).AllValues() == want);
  } else {
    Check(platform::FileBytes(path) == before);
  }
  return 0;
}
