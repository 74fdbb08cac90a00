// Fuzz target: the version service's answer, the bundle status file and the installer's
// updater settings, all read from outside the program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pkg/updater/ini_text.h"
#include "core/pkg/updater/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto s = pos::updater::DecodeStatus(in)) {
    (void)pos::updater::DescribeStatus(*s);
    (void)pos::updater::SplitReleaseVersion(s->Version);
  }
  if (auto r = pos::updater::DecodeResourceStatus(in)) {
    (void)pos::updater::EncodeResourceStatus(*r);
  }
  if (auto ini = pos::updater::ParseIni(in)) (void)ini->Get("General", "ApplicationVersion");
  return 0;
}
