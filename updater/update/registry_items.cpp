/*
 * Turns the text form of registry items into store calls and back again. Writing, reading and
 * restoring all split the key with ParseRegistryPath before they touch the store, and stop there
 * when the root is unknown. A write converts the value text by its type; a read does the reverse
 * and yields a snapshot whose type and text a later write accepts unchanged, which is how a
 * restore puts an existing value back. The functions keep no state of their own: the store is
 * passed in by the caller.
 */
#include "updater/update/registry_items.h"

#include <cctype>
#include <system_error>

#include "updater/core/functions.h"

namespace brelvo {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<RegistryPath> ParseRegistryPath(std::string_view key) {
  const CFunctions& f = CFunctions::GetInstance();
  std::string root = f.GetRegistryRootKey(key);
  // The names in the table below are upper-case, so "hkey_users" matches too; sub-key and value
  // name are taken from the untouched key. The cast to unsigned char is needed because toupper is
  // undefined for negative char values.
  for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto [name, hive] : {std::pair{"HKEY_CLASSES_ROOT", platform::RegistryHive::kClassesRoot},
                            {"HKEY_CURRENT_USER", platform::RegistryHive::kCurrentUser},
                            {"HKEY_LOCAL_MACHINE", platform::RegistryHive::kLocalMachine},
                            {"HKEY_USERS", platform::RegistryHive::kUsers},
                            {"HKEY_CURRENT_CONFIG", platform::RegistryHive::kCurrentConfig}}) {
    if (root == name)
      return RegistryPath{hive, f.GetRegistrySubKey(key), f.GetRegistryValueName(key)};
  }
  return std::nullopt;
}

std::uint32_t ParseDwordText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // At most one sign is consumed, so "--1" stops at the second "-" and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Masking at each step keeps the value modulo 2^32, so a digit run of any length cannot
    // overflow the 64 bits: "4294967297" ends as 1.
    value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) & 0xFFFFFFFFu;
  }
  std::uint32_t result = static_cast<std::uint32_t>(value);
  // Two's complement negation in unsigned arithmetic: for "-1" the result 1 becomes 0xFFFFFFFE,
  // plus 1 is 0xFFFFFFFF.
  return negative ? ~result + 1 : result;
}

std::vector<std::uint8_t> ParseBinaryText(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == ',' || c == '\t') {
      ++i;
      continue;
    }
    // Has to come before the pair is read, since "0x" would otherwise fail as a pair and turn the
    // whole text into plain bytes.
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      i += 2;
      continue;
    }
    int high = HexDigit(c);
    int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    // The digits of a pair must be adjacent. One bad pair discards the bytes decoded so far: "abc"
    // gives the three characters, not 0xab and a rest.
    if (high < 0 || low < 0) return std::vector<std::uint8_t>(text.begin(), text.end());
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

std::string BinaryText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

bool WriteRegistryItem(platform::RegistryStore& store, std::string_view type, std::string_view key,
                       std::string_view value) {
  auto path = ParseRegistryPath(key);
  if (!path) return false;
  std::error_code ec;
  // Types are compared exactly, so "DWORD" is written as a string.
  if (type == "dword") {
    ec = store.SetDword(path->hive, path->sub_key, path->value_name, ParseDwordText(value));
  } else if (type == "binary") {
    ec = store.SetBinary(path->hive, path->sub_key, path->value_name, ParseBinaryText(value));
  } else {
    ec = store.SetString(path->hive, path->sub_key, path->value_name, value);
  }
  return !ec;
}

RegistrySnapshot ReadRegistrySnapshot(const platform::RegistryStore& store, std::string_view key) {
  RegistrySnapshot snapshot;
  auto path = ParseRegistryPath(key);
  if (!path) return snapshot;
  auto value = store.GetValue(path->hive, path->sub_key, path->value_name);
  // Existed stays false here, which makes a later restore delete the value.
  if (!value) return snapshot;
  snapshot.existed = true;
  switch (value->type) {
    case platform::RegistryType::kString:
      snapshot.type = "string";
      snapshot.text = value->text;
      break;
    case platform::RegistryType::kDword:
      snapshot.type = "dword";
      snapshot.text = std::to_string(value->dword);
      break;
    case platform::RegistryType::kBinary:
      snapshot.type = "binary";
      snapshot.text = BinaryText(value->bytes);
      break;
  }
  return snapshot;
}

bool RestoreRegistryValue(platform::RegistryStore& store, std::string_view key,
                          const RegistrySnapshot& snapshot) {
  if (snapshot.existed) return WriteRegistryItem(store, snapshot.type, key, snapshot.text);
  auto path = ParseRegistryPath(key);
  if (!path) return false;
  std::error_code ec = store.DeleteValue(path->hive, path->sub_key, path->value_name);
  // A value that is already gone is the state wanted, so deleting it again counts as success.
  return !ec || ec == std::errc::no_such_file_or_directory;
}

}  // namespace brelvo
