/*
 * Keeps typed values under backslash-separated keys in one JSON document per hive. The document
 * has a flat "keys" array whose entries carry a full path and an array of values, so nesting
 * exists in the path text alone. Operations clean the key path, then pass a lambda to WithHive,
 * which locks, loads, runs the lambda and, for changes, swaps in the rewritten file. Nothing is
 * cached between calls: a store holds just its folder, and the lock file coordinates threads and
 * processes. Typed setters go through SetValue, typed getters through GetValue.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/ascii_case.h"
#include "platform/errno_code.h"

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

std::error_code NotFound() { return std::make_error_code(std::errc::no_such_file_or_directory); }
std::error_code BadArgument() { return std::make_error_code(std::errc::invalid_argument); }

// The key path without empty parts: "\a\\b\" -> "a\b". Empty for the hive's root.
std::string CanonicalKey(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i < key.size()) {
    size_t end = key.find('\\', i);
    if (end == std::string_view::npos) end = key.size();
    // An empty part has end equal to i and is skipped, which drops leading, trailing and doubled
    // separators alike.
    if (end > i) {
      if (!out.empty()) out += '\\';
      out.append(key.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

// The result serves both as the file's base name and as the text ParseRegistryHive accepts, so
// changing a name here also moves the hive's file.
const char* HiveFileName(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegistryHive::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegistryHive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegistryHive::kUsers:
      return "HKEY_USERS";
    case RegistryHive::kCurrentConfig:
      return "HKEY_CURRENT_CONFIG";
  }
  return "HKEY_UNKNOWN";
}

// Linear search over full paths; expects a key from CanonicalKey. The pointer leads into the
// document's array and is good until that array grows or shrinks. An entry whose path isn't a
// string makes get_ref throw, which WithHive turns into an error code.
Json* FindKey(Json& doc, std::string_view key) {
  for (Json& k : doc["keys"]) {
    if (EqualsIgnoringAsciiCase(k["path"].get_ref<const std::string&>(), key)) return &k;
  }
  return nullptr;
}

// Same search among one key's values, with the same limit on how long the pointer holds.
Json* FindValue(Json& k, std::string_view name) {
  for (Json& v : k["values"]) {
    if (EqualsIgnoringAsciiCase(v["name"].get_ref<const std::string&>(), name)) return &v;
  }
  return nullptr;
}

// Adds the key and its missing parents; returns the key.
Json& EnsureKey(Json& doc, const std::string& key) {
  // Walks the prefixes from the top: "Software\A\B" looks up "Software", "Software\A" and
  // "Software\A\B" in turn. Parents therefore get entries of their own, which ListSubKeys relies
  // on. The key must be canonical and not empty.
  size_t pos = 0;
  Json* last = nullptr;
  while (true) {
    size_t end = key.find('\\', pos);
    // For the last part end is npos, and substr then takes the whole key.
    std::string prefix = key.substr(0, end);
    last = FindKey(doc, prefix);
    if (last == nullptr) {
      doc["keys"].push_back(Json{{"path", prefix}, {"values", Json::array()}});
      last = &doc["keys"].back();
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return *last;
}

// Two lower-case digits per byte, high half first: 0xfe gives 15 and 14, so "fe". JSON has no type
// for raw bytes, hence the text form.
std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Reverses ToHex two digits at a time: "0001fe" becomes 0, 1, 254.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Runs `fn` on the hive's document under the hive's file lock; with `write`, an unchanged
// error code from `fn` makes the new document replace the file.
std::error_code WithHive(const std::string& folder, const std::string& path, bool write,
                         const std::function<std::error_code(Json&)>& fn) {
  if (write) {
    // Results for the parent are ignored because the folder's own mkdir fails if the parent is
    // still missing. Reads create no folders.
    std::string parent = folder.substr(0, folder.rfind('/'));
    if (!parent.empty()) mkdir(parent.c_str(), 0700);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Errno();
  }
  // The lock sits on a separate file because the rename below replaces the hive file; a lock on
  // the old file would not hold back someone who opens the new one. Since flock belongs to the
  // open file, two threads that each open it exclude each other as well.
  std::string lock_path = path + ".lock";
  int lock = open(lock_path.c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0600);
  // A reader that finds no lock file goes on without a lock, so reading a hive nobody has written
  // yet is not an error.
  if (lock < 0 && (write || errno != ENOENT)) return Errno();
  if (lock >= 0 && flock(lock, write ? LOCK_EX : LOCK_SH) != 0) {
    std::error_code ec = Errno();
    close(lock);
    return ec;
  }
  std::error_code result;
  // A missing hive file counts as an empty hive: lookups find nothing, and a first write starts
  // from this document.
  Json doc = Json{{"keys", Json::array()}};
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      // A file that exists but doesn't parse, even an empty one, is an error rather than an empty
      // hive. With result set, neither fn nor the write below runs, so a change can't overwrite
      // the damaged file.
      if (parsed.is_discarded() || !parsed.contains("keys") || !parsed["keys"].is_array()) {
        result = std::make_error_code(std::errc::illegal_byte_sequence);
      } else {
        doc = std::move(parsed);
      }
    }
  }
  if (!result) {
    try {
      result = fn(doc);
    } catch (const Json::exception&) {  // a hive file edited by hand into another shape
      result = std::make_error_code(std::errc::illegal_byte_sequence);
    }
  }
  // An error from fn skips the write, so its edits stay in memory and the file keeps its old
  // content.
  if (!result && write) {
    // The temporary file is in the hive's own folder because rename replaces a file atomically
    // only within one file system. The fixed name is enough as the exclusive lock admits one
    // writer at a time, and O_TRUNC clears leftovers of an interrupted write.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      result = Errno();
    } else {
      std::string text = doc.dump(1);
      ssize_t n = ::write(fd, text.data(), text.size());
      // The data is flushed before the rename, so that after a crash the hive's name doesn't point
      // at content that had not reached the disk.
      if (n != static_cast<ssize_t>(text.size()) || fsync(fd) != 0) result = Errno();
      close(fd);
      if (!result && rename(tmp.c_str(), path.c_str()) != 0) result = Errno();
      if (result) unlink(tmp.c_str());
    }
  }
  // Closing releases the lock, so it must come after the rename; otherwise another writer could
  // load the old document and undo this change.
  if (lock >= 0) close(lock);
  return result;
}

}  // namespace

std::optional<RegistryHive> ParseRegistryHive(std::string_view name) {
  for (RegistryHive h :
       {RegistryHive::kClassesRoot, RegistryHive::kCurrentUser, RegistryHive::kLocalMachine,
        RegistryHive::kUsers, RegistryHive::kCurrentConfig}) {
    if (EqualsIgnoringAsciiCase(name, HiveFileName(h))) return h;
  }
  return std::nullopt;
}

// Trailing slashes go because WithHive finds the parent at the last slash: "/a/b/" would give
// "/a/b" instead of "/a". A lone "/" is kept.
RegistryStore::RegistryStore(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

// The environment is read once, on the first call; later changes to it have no effect. A relative
// XDG_CONFIG_HOME is passed over in favour of HOME.
RegistryStore& RegistryStore::Default() {
  static RegistryStore store([] {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/corvane/registry";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/corvane/registry";
  }());
  return store;
}

std::string RegistryStore::HivePath(RegistryHive hive) const {
  return folder_ + "/" + HiveFileName(hive) + ".json";
}

std::error_code RegistryStore::CreateKey(RegistryHive hive, std::string_view key) {
  std::string k = CanonicalKey(key);
  // The hive's root needs no entry, so this succeeds without touching the file.
  if (k.empty()) return {};
  return WithHive(folder_, HivePath(hive), true, [&](Json& doc) {
    EnsureKey(doc, k);
    return std::error_code();
  });
}

// The root counts as existing even before the hive has a file. A hive that can't be read gives
// false, so false alone doesn't prove that the key is absent.
bool RegistryStore::KeyExists(RegistryHive hive, std::string_view key) const {
  std::string k = CanonicalKey(key);
  bool found = false;
  std::error_code ec = WithHive(folder_, HivePath(hive), false, [&](Json& doc) {
    found = k.empty() || FindKey(doc, k) != nullptr;
    return std::error_code();
  });
  return !ec && found;
}

std::error_code RegistryStore::DeleteKey(RegistryHive hive, std::string_view key) {
  std::string k = CanonicalKey(key);
  if (k.empty()) return BadArgument();
  return WithHive(folder_, HivePath(hive), true, [&](Json& doc) {
    Json& keys = doc["keys"];
    bool removed = false;
    // Runs backwards so that erasing an entry doesn't shift those still to be visited.
    for (size_t i = keys.size(); i-- > 0;) {
      const std::string& path = keys[i]["path"].get_ref<const std::string&>();
      // The separator test keeps siblings apart: for "Software\A", 10 characters long,
      // "Software\AB" has "B" at index 10 and stays, while "Software\A\B" has a backslash there
      // and goes.
      bool below = path.size() > k.size() && path[k.size()] == '\\' &&
                   EqualsIgnoringAsciiCase(std::string_view(path).substr(0, k.size()), k);
      if (EqualsIgnoringAsciiCase(path, k) || below) {
        keys.erase(i);
        removed = true;
      }
    }
    return removed ? std::error_code() : NotFound();
  });
}

namespace {

// Shared by the typed setters, which pass an object with type and data; the name is added here. A
// missing key is created in the same locked step as the value.
std::error_code SetValue(const std::string& folder, const std::string& path, std::string_view key,
                         std::string_view name, Json value) {
  std::string k = CanonicalKey(key);
  if (k.empty()) return BadArgument();  // values live in keys, not in the hive itself
  return WithHive(folder, path, true, [&](Json& doc) {
    Json& entry = EnsureKey(doc, k);
    value["name"] = std::string(name);
    // Overwriting in place keeps the value's position in ListValues as well as its spelling.
    if (Json* existing = FindValue(entry, name)) {
      value["name"] = (*existing)["name"];  // keeps the case it was created with
      *existing = std::move(value);
    } else {
      entry["values"].push_back(std::move(value));
    }
    return std::error_code();
  });
}

}  // namespace

std::error_code RegistryStore::SetString(RegistryHive hive, std::string_view key,
                                         std::string_view name, std::string_view value) {
  return SetValue(folder_, HivePath(hive), key, name,
                  Json{{"type", "string"}, {"data", std::string(value)}});
}

std::error_code RegistryStore::SetDword(RegistryHive hive, std::string_view key,
                                        std::string_view name, std::uint32_t value) {
  return SetValue(folder_, HivePath(hive), key, name, Json{{"type", "dword"}, {"data", value}});
}

std::error_code RegistryStore::SetBinary(RegistryHive hive, std::string_view key,
                                         std::string_view name,
                                         const std::vector<std::uint8_t>& value) {
  return SetValue(folder_, HivePath(hive), key, name,
                  Json{{"type", "binary"}, {"data", ToHex(value)}});
}

// Fills just the field that matches the stored type and leaves the others at their defaults. An
// empty key ends as not found, since SetValue refuses to store values there.
std::expected<RegistryValue, std::error_code> RegistryStore::GetValue(RegistryHive hive,
                                                                      std::string_view key,
                                                                      std::string_view name) const {
  std::string k = CanonicalKey(key);
  RegistryValue out;
  std::error_code ec = WithHive(folder_, HivePath(hive), false, [&](Json& doc) {
    Json* entry = FindKey(doc, k);
    if (entry == nullptr) return NotFound();
    Json* v = FindValue(*entry, name);
    if (v == nullptr) return NotFound();
    const std::string& type = (*v)["type"].get_ref<const std::string&>();
    if (type == "string") {
      out.type = RegistryType::kString;
      out.text = (*v)["data"].get<std::string>();
    } else if (type == "dword") {
      out.type = RegistryType::kDword;
      out.dword = (*v)["data"].get<std::uint32_t>();
    } else if (type == "binary") {
      out.type = RegistryType::kBinary;
      out.bytes = FromHex((*v)["data"].get<std::string>());
    } else {
      // A type text that none of the setters writes.
      return BadArgument();
    }
    return std::error_code();
  });
  if (ec) return std::unexpected(ec);
  return out;
}

// Errors from GetValue pass through unchanged, so callers can tell a missing value from one of
// another type. The other two typed getters work the same way.
std::expected<std::string, std::error_code> RegistryStore::GetString(RegistryHive hive,
                                                                     std::string_view key,
                                                                     std::string_view name) const {
  auto v = GetValue(hive, key, name);
  if (!v) return std::unexpected(v.error());
  if (v->type != RegistryType::kString) return std::unexpected(BadArgument());
  return v->text;
}

std::expected<std::uint32_t, std::error_code> RegistryStore::GetDword(RegistryHive hive,
                                                                      std::string_view key,
                                                                      std::string_view name) const {
  auto v = GetValue(hive, key, name);
  if (!v) return std::unexpected(v.error());
  if (v->type != RegistryType::kDword) return std::unexpected(BadArgument());
  return v->dword;
}

std::expected<std::vector<std::uint8_t>, std::error_code> RegistryStore::GetBinary(
    RegistryHive hive, std::string_view key, std::string_view name) const {
  auto v = GetValue(hive, key, name);
  if (!v) return std::unexpected(v.error());
  if (v->type != RegistryType::kBinary) return std::unexpected(BadArgument());
  return v->bytes;
}

std::error_code RegistryStore::DeleteValue(RegistryHive hive, std::string_view key,
                                           std::string_view name) {
  std::string k = CanonicalKey(key);
  return WithHive(folder_, HivePath(hive), true, [&](Json& doc) {
    Json* entry = FindKey(doc, k);
    if (entry == nullptr) return NotFound();
    Json& values = (*entry)["values"];
    for (size_t i = 0; i < values.size(); ++i) {
      if (EqualsIgnoringAsciiCase(values[i]["name"].get_ref<const std::string&>(), name)) {
        // Stopping at the first match is enough because SetValue replaces a value whose name
        // differs only in case instead of adding a second one.
        values.erase(i);
        return std::error_code();
      }
    }
    return NotFound();
  });
}

std::expected<std::vector<std::string>, std::error_code> RegistryStore::ListValues(
    RegistryHive hive, std::string_view key) const {
  std::string k = CanonicalKey(key);
  std::vector<std::string> out;
  std::error_code ec = WithHive(folder_, HivePath(hive), false, [&](Json& doc) {
    Json* entry = FindKey(doc, k);
    // The root has no entry of its own, so it lists as empty rather than missing.
    if (entry == nullptr) return k.empty() ? std::error_code() : NotFound();
    for (const Json& v : (*entry)["values"]) out.push_back(v["name"].get<std::string>());
    return std::error_code();
  });
  if (ec) return std::unexpected(ec);
  return out;
}

std::expected<std::vector<std::string>, std::error_code> RegistryStore::ListSubKeys(
    RegistryHive hive, std::string_view key) const {
  std::string k = CanonicalKey(key);
  std::vector<std::string> out;
  std::error_code ec = WithHive(folder_, HivePath(hive), false, [&](Json& doc) {
    if (!k.empty() && FindKey(doc, k) == nullptr) return NotFound();
    for (const Json& entry : doc["keys"]) {
      std::string_view path = entry["path"].get_ref<const std::string&>();
      if (path.empty()) continue;
      if (!k.empty()) {
        // The length test comes first: it keeps the index in range and ensures a name remains
        // after the separator. Case is ignored because a child's path may spell its parent
        // differently from the parent's own entry.
        if (path.size() <= k.size() + 1 || path[k.size()] != '\\' ||
            !EqualsIgnoringAsciiCase(path.substr(0, k.size()), k)) {
          continue;
        }
        path.remove_prefix(k.size() + 1);
      }
      // What remains is a direct child if it has no separator: below "Software\A", the path
      // "Software\A\B" leaves "B" and is listed, while "Software\A\B\C" leaves "B\C" and is not.
      if (path.find('\\') == std::string_view::npos) out.emplace_back(path);
    }
    return std::error_code();
  });
  if (ec) return std::unexpected(ec);
  return out;
}

}  // namespace platform
