/*
 * Registers a program to run once at the next login, by writing a desktop entry whose shell
 * command deletes the entry and then starts the program. The path from RunOnceEntryPath serves
 * both as the file written and as the file the command deletes.
 */
#include "platform/autostart.h"

#include <filesystem>

#include "platform/desktop_entry.h"
#include "platform/known_folders.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// $1: the entry, $2: the program. Run once: the program starts only when the entry is gone.
constexpr char kRemoveThenRun[] = "rm -f -- \"$1\" && exec \"$2\"";

std::string EntryName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(c);
    } else {
      // The underscore is escaped too, so different names give different files: "a b" becomes
      // a_20b, while "a_20b" becomes a_5F20b.
      out += {'_', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
  return out;
}

}  // namespace

std::string RunOnceEntryPath(std::string_view name) {
  const std::string config = GetUserConfigFolder();
  if (config.empty()) return "";
  return config + "/autostart/corvane-runonce-" + EntryName(name) + ".desktop";
}

std::error_code AddRunOnceEntry(std::string_view name, const std::string& program) {
  const std::string file = RunOnceEntryPath(name);
  if (file.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code ec;
  const fs::path folder = fs::path(file).parent_path();
  // True only when a folder was made, so an existing one keeps its mode.
  if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
  if (ec) return ec;
  // The entry runs from another working folder, where a relative path would miss.
  const fs::path target = fs::absolute(program, ec);
  if (ec) return ec;
  DesktopEntry entry;
  entry.name = std::string(name);
  // The "sh" after the script fills $0, which makes the entry $1 and the program $2.
  entry.exec = {"/bin/sh", "-c", kRemoveThenRun, "sh", file, target.string()};
  entry.working_dir = target.parent_path().string();
  entry.no_display = true;
  return WriteDesktopEntry(file, entry, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace platform
