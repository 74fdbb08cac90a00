// Registry items of the update description over the registry store: the path of an item, its
// write, and the snapshot of a value that a backup keeps and a rollback puts back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"

namespace brelvo {

// A registry item's KEY split into the root (one of the five predefined keys, the name compared
// upper-cased), the sub-key and the value name after the last "\". None for another root name.
struct RegistryPath {
  platform::RegistryHive hive;
  std::string sub_key;
  std::string value_name;
};
std::optional<RegistryPath> ParseRegistryPath(std::string_view key);

// A "dword" VALUE: leading blanks, a sign, digits up to the first other character; no digits
// give 0; a negative number is taken modulo 2^32 ("-1" is 0xFFFFFFFF).
std::uint32_t ParseDwordText(std::string_view text);

// A "binary" VALUE: pairs of hexadecimal digits, blanks, commas and a "0x" prefix between them
// ignored ("01 ff,3A"); a text that is not such pairs gives its own bytes.
std::vector<std::uint8_t> ParseBinaryText(std::string_view text);
// The bytes as lower-case hexadecimal pairs without separators, which ParseBinaryText reads back.
std::string BinaryText(const std::vector<std::uint8_t>& bytes);

// Writes the item to `store` by its type ("string", "dword", "binary"; another type writes a
// string). The key is created when missing. False when the root is unknown or the store fails;
// callers of the install step ignore the result.
bool WriteRegistryItem(platform::RegistryStore& store, std::string_view type, std::string_view key,
                       std::string_view value);

// A value as it was before the installation changed it.
struct RegistrySnapshot {
  bool existed = false;
  std::string type = "string";  // "string", "dword" or "binary"
  std::string text;             // the string, the dword in decimal, or the bytes in hex
};

// The value at KEY in `store` now; not existed when the root, key or value is missing.
RegistrySnapshot ReadRegistrySnapshot(const platform::RegistryStore& store, std::string_view key);

// Puts the value back: written with its type when it existed, deleted when it did not. False when
// the root is unknown or the store fails.
bool RestoreRegistryValue(platform::RegistryStore& store, std::string_view key,
                          const RegistrySnapshot& snapshot);

}  // namespace brelvo
