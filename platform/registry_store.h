// The Windows registry's stand-in: a file-backed store of keys and typed values, one file per
// hive under the user's configuration folder. Key and value names compare without regard to
// ASCII letter case and keep the case they were created with, as on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// The five predefined keys of Windows.
enum class RegistryHive { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig };

// "HKEY_CURRENT_USER" and the other root names, letter case ignored; none for any other text.
std::optional<RegistryHive> ParseRegistryHive(std::string_view name);

enum class RegistryType { kString, kDword, kBinary };

struct RegistryValue {
  RegistryType type = RegistryType::kString;
  std::string text;                 // kString (UTF-8)
  std::uint32_t dword = 0;          // kDword
  std::vector<std::uint8_t> bytes;  // kBinary
};

// Errors: std::errc::no_such_file_or_directory for a missing key or value (ERROR_FILE_NOT_FOUND),
// std::errc::invalid_argument for a read of the wrong type (a string read of a dword) or a bad
// key path, and the file system's error when the hive file can't be read or written.
//
// Key paths are sub-key names joined by "\" ("Software\Microsoft\Windows"); leading, trailing and
// doubled "\" are ignored. Every change is written at once: the hive file is replaced whole under
// an exclusive file lock, so other threads and processes see either the old or the new state.
class RegistryStore {
 public:
  // A store whose hive files lie in `folder` (made with mode 0700 when needed).
  explicit RegistryStore(std::string folder);

  // The user's store: $XDG_CONFIG_HOME (default ~/.config) + "/corvane/registry".
  static RegistryStore& Default();

  // Creates the key and every missing parent; an existing key is no error.
  std::error_code CreateKey(RegistryHive hive, std::string_view key);
  bool KeyExists(RegistryHive hive, std::string_view key) const;
  // Removes the key with its values and every sub-key.
  std::error_code DeleteKey(RegistryHive hive, std::string_view key);

  // Setters create the key when missing and replace a value of any type.
  std::error_code SetString(RegistryHive hive, std::string_view key, std::string_view name,
                            std::string_view value);
  std::error_code SetDword(RegistryHive hive, std::string_view key, std::string_view name,
                           std::uint32_t value);
  std::error_code SetBinary(RegistryHive hive, std::string_view key, std::string_view name,
                            const std::vector<std::uint8_t>& value);

  std::expected<RegistryValue, std::error_code> GetValue(RegistryHive hive, std::string_view key,
                                                         std::string_view name) const;
  std::expected<std::string, std::error_code> GetString(RegistryHive hive, std::string_view key,
                                                        std::string_view name) const;
  std::expected<std::uint32_t, std::error_code> GetDword(RegistryHive hive, std::string_view key,
                                                         std::string_view name) const;
  std::expected<std::vector<std::uint8_t>, std::error_code> GetBinary(RegistryHive hive,
                                                                      std::string_view key,
                                                                      std::string_view name) const;

  std::error_code DeleteValue(RegistryHive hive, std::string_view key, std::string_view name);

  // Names of the key's values and of its direct sub-keys, in the order they were created.
  std::expected<std::vector<std::string>, std::error_code> ListValues(RegistryHive hive,
                                                                      std::string_view key) const;
  std::expected<std::vector<std::string>, std::error_code> ListSubKeys(RegistryHive hive,
                                                                       std::string_view key) const;

 private:
  std::string HivePath(RegistryHive hive) const;

  std::string folder_;
};

}  // namespace platform
