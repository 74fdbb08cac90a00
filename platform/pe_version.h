// The version block (VS_VERSIONINFO) inside a Windows executable's resources, and the version
// information of a program of either kind.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// One StringFileInfo table: its language and code page and its name/value pairs (UTF-8).
struct VersionStringTable {
  uint16_t language = 0;
  uint16_t codepage = 0;
  std::vector<std::pair<std::string, std::string>> strings;

  // The value of `key`, or none.
  std::optional<std::string> Get(const std::string& key) const;
};

struct VersionInfo {
  bool has_fixed = false;                  // a VS_FIXEDFILEINFO with the right signature
  std::array<uint16_t, 4> file_version{};  // major, minor, build, private
  std::array<uint16_t, 4> product_version{};
  std::vector<VersionStringTable> tables;
};

// The data of the resource `type`/`id` in the first of `languages` that the file has (any
// language when `languages` is empty). Fails with std::errc::no_such_file_or_directory when
// the file cannot be opened, std::errc::invalid_argument when it is no PE file or its resources
// are damaged, and std::errc::no_message_available when it has no such resource.
std::expected<std::vector<uint8_t>, std::error_code> ReadPeResource(
    const std::string& path, uint16_t type, uint16_t id, const std::vector<uint16_t>& languages);

// Parses a version block. Fails with std::errc::invalid_argument on a damaged block.
std::expected<VersionInfo, std::error_code> ParseVersionBlock(const std::vector<uint8_t>& data);

// The resource type of version blocks.
inline constexpr uint16_t kVersionResourceType = 16;

// The version information of a program: the version block (resource 1) of a PE file in the first
// of `languages` it has, or the version note of an ELF file built here (elf_version_note.h).
// Fails with std::errc::no_such_file_or_directory when the file cannot be opened,
// std::errc::no_message_available when it is a program of either kind without version
// information, and std::errc::invalid_argument for any other file or damaged information.
std::expected<VersionInfo, std::error_code> ReadVersionInfo(
    const std::string& path, const std::vector<uint16_t>& languages = {});

}  // namespace platform
