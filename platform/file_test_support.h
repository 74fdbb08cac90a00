// Test support: the whole content of a file, read back to compare with what was meant to be there.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {

// The file's bytes as they are; empty when it is missing or cannot be read.
inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace platform
