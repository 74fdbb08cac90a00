/*
 * Turns a folder tree into a sorted text list, hashes it, and compares count and hash with a
 * stored record. File contents are not read: the size stands for them, which keeps the comparison
 * cheap. Changing the line format or the sort order changes the digest and makes existing records
 * mismatch.
 */
#include "core/pkg/updater/bundle_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/pkg/updater/files.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"

namespace pos::updater {

namespace {

// Appends one line per entry below `dir` (`rel` is its path below the bundle's folder).
pos::Status ListTree(const std::string& dir, const std::string& rel,
                     std::vector<std::string>& lines) {
  auto entries = platform::ListFolder(dir);
  if (!entries) return Fail(PathError("list", dir, entries.error()));
  for (const auto& e : *entries) {
    std::string path = dir + "/" + e.name;
    std::string name = rel.empty() ? e.name : rel + "/" + e.name;
    // A link to a folder is listed as one "o" entry and not entered, so the walk cannot loop or
    // leave the bundle.
    auto info = platform::LookAt(path, /*follow_link=*/false);
    if (!info) return Fail(PathError("stat", path, info.error()));
    if (info->IsFolder()) {
      lines.push_back(fmt::format("d {}\n", name));
      if (auto st = ListTree(path, name, lines); !st) return st;
    } else if (info->IsRegular()) {
      lines.push_back(fmt::format("f {} {}\n", info->size, name));
    } else {
      lines.push_back(fmt::format("o {}\n", name));
    }
  }
  return {};
}

}  // namespace

Result<BundleManifest> ReadBundleManifest(const std::string& dir) {
  std::vector<std::string> lines;
  if (auto st = ListTree(dir, "", lines); !st) return Fail(st.error());
  // By path (the text after the kind and size), whatever order the file system lists.
  auto path_of = [](const std::string& line) {
    // In "f 12 js/a.js" the space after the size is at 4, so the path starts at 5; in "d js" it
    // starts at 2.
    size_t from = line[0] == 'f' ? line.find(' ', 2) + 1 : 2;
    return std::string_view(line).substr(from);
  };
  std::sort(lines.begin(), lines.end(),
            [&](const std::string& a, const std::string& b) { return path_of(a) < path_of(b); });
  std::string list;
  for (const auto& l : lines) list += l;
  return BundleManifest{static_cast<int64_t>(lines.size()),
                        platform::DigestHex(platform::DigestKind::kSha256, list)};
}

Result<std::string> CompareBundle(const std::string& dir, const DistStatus& record) {
  auto have = ReadBundleManifest(dir);
  if (!have) return Fail(have.error());
  if (record.manifest.empty()) {
    return fmt::format("{} entries, none recorded when it was prepared", have->entries);
  }
  // The count is tested first because it gives the more telling message; a digest mismatch after
  // it means the same number of entries with other names, kinds or sizes.
  if (have->entries != record.entries) {
    return fmt::format("{} entries, {} recorded when it was prepared", have->entries,
                       record.entries);
  }
  if (have->digest != record.manifest) {
    return fmt::format(
        "{} entries whose names or sizes differ from those recorded when it was prepared",
        have->entries);
  }
  return std::string();
}

}  // namespace pos::updater
