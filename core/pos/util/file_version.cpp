/*
 * Reads a version string out of a PE file's resources in two separate language choices, first the
 * resource and then a string table inside it. For the running program, an ELF executable skips
 * that path and answers with the build's constant.
 */
#include "core/pos/util/file_version.h"

#include <fstream>

#include "pkg/settings.h"
#include "platform/pe_version.h"
#include "platform/process.h"

namespace pos::core::util {

namespace {

bool IsElf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A file shorter than four bytes fails the read and counts as not ELF.
  return in.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
         magic[3] == 'F';
}

}  // namespace

std::string FileVersionOf(const std::string& path) {
  auto data = platform::ReadPeResource(path, platform::kVersionResourceType, 1, {1033, 0});
  if (!data) return "";
  auto info = platform::ParseVersionBlock(*data);
  if (!info || info->tables.empty()) return "";
  const platform::VersionStringTable* pick = nullptr;
  // Languages form the outer loop so that preference beats table order: with tables 1033, 0 the
  // second is picked.
  for (uint16_t want : {uint16_t{0}, uint16_t{1033}}) {
    for (const auto& t : info->tables) {
      if (pick == nullptr && t.language == want) pick = &t;
    }
  }
  if (pick == nullptr) {
    for (const auto& t : info->tables) {
      if (pick == nullptr || t.language < pick->language) pick = &t;
    }
  }
  return pick->Get("FileVersion").value_or("");
}

std::string GetFileVersion() {
  auto exe = platform::ExecutablePath();
  if (!exe) return "";
  if (IsElf(*exe)) return std::string(buildFileVersion);
  return FileVersionOf(*exe);
}

}  // namespace pos::core::util
