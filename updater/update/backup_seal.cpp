/*
 * Reduces a file, a link or a whole folder to one small value that can be compared later. SealOf
 * picks the digest's input by what lies at the path. For a folder, ListTree builds a text list,
 * calling SealOf again for the entries that are not folders, and that list is digested. The first
 * error ends the walk, and no partial seal is returned.
 */
#include "updater/update/backup_seal.h"

#include <algorithm>
#include <vector>

#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

// Adds the lines of the files below `folder` (their paths from `prefix` on) to `list`.
std::error_code ListTree(const std::string& folder, const std::string& prefix, std::string* list,
                         BackupSeal* seal) {
  auto entries = platform::ListFolder(folder);
  if (!entries) return entries.error();
  std::vector<platform::FolderEntry> sorted = std::move(*entries);
  // Sorting makes the digest independent of the order ListFolder gives. Each folder is sorted by
  // itself, so "a/b" comes before "a.txt", though whole paths would sort the other way round.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::FolderEntry& e : sorted) {
    if (e.name.empty() || e.name[0] == '.') continue;
    const std::string path = folder + "/" + e.name;
    const std::string shown = prefix + e.name;
    if (e.type == platform::FileType::kFolder) {
      if (std::error_code err = ListTree(path, shown + "/", list, seal)) return err;
      continue;
    }
    auto one = SealOf(path);
    if (!one) return one.error();
    *list += shown + '\t' + std::to_string(one->size) + '\t' + one->sha256 + '\n';
    seal->size += one->size;
    ++*seal->files;
  }
  return {};
}

}  // namespace

std::expected<BackupSeal, std::error_code> SealOf(const std::string& path) {
  const std::string native = ToNativePath(path);
  auto info = platform::LookAt(native, false);
  if (!info) return std::unexpected(info.error());
  if (!info->Exists())
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  BackupSeal seal;
  if (info->IsLink()) {
    auto target = platform::ReadSymlink(native);
    if (!target) return std::unexpected(target.error());
    seal.size = static_cast<std::int64_t>(target->size());
    // The prefix sets a link apart from a file with the same text: a link to "lib.so" and a file
    // holding "lib.so" both have size 6, but different digests.
    seal.sha256 = platform::DigestHex(platform::DigestKind::kSha256, "->" + *target);
    return seal;
  }
  if (info->IsFolder()) {
    // Must be set before the walk, as ListTree increments it. An empty folder keeps 0, so it never
    // equals an empty file, where the count is unset.
    seal.files = 0;
    std::string list;
    if (std::error_code err = ListTree(native, "", &list, &seal)) return std::unexpected(err);
    seal.sha256 = platform::DigestHex(platform::DigestKind::kSha256, list);
    return seal;
  }
  auto digest = platform::FileDigestHex(platform::DigestKind::kSha256, native);
  if (!digest) return std::unexpected(digest.error());
  seal.size = static_cast<std::int64_t>(info->size);
  seal.sha256 = std::move(*digest);
  return seal;
}

std::string DescribeSeal(const BackupSeal& seal) {
  std::string text = seal.files ? std::to_string(*seal.files) + " files, " : "";
  return text + "size " + std::to_string(seal.size) + ", SHA-256 " + seal.sha256;
}

}  // namespace brelvo
