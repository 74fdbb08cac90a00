/*
 * Keeps a small side file that tells a later run whether a partial download still belongs to the
 * same source. A source time becomes text in ResumeStampText, WriteResumeStampFile stores it, and
 * CanResumeWithStamp compares the stored text with the source's present stamp. An unknown time, a
 * missing file or a malformed stamp leads to the same answer, no resume. The two removals differ
 * in durability: only DropResumeStampFile flushes the folder.
 */
#include "updater/update/resume_stamp.h"

#include "platform/file_system.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

constexpr std::size_t kStampChars = 14;

}  // namespace

std::string ResumeStampPath(const std::string& destination) {
  return ToNativePath(destination) + ".rsm";
}

std::string ResumeStampText(std::optional<std::time_t> modified) {
  if (!modified) return kNoResumeStamp;
  std::tm tm{};
  std::time_t t = *modified;
  localtime_r(&t, &tm);
  char text[32];
  // strftime returns the length without the terminator. A five-digit year gives 15 characters, not
  // 14, and falls back to the stamp that forbids a resume.
  if (std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm) != kStampChars) return kNoResumeStamp;
  return text;
}

bool WriteResumeStampFile(const std::string& destination, const std::string& stamp) {
  std::string bytes;
  // A zero high byte after each character makes UTF-16LE of ASCII text: "2" becomes 32 00 in hex.
  for (char c : stamp) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  auto file =
      platform::File::Open(ResumeStampPath(destination), platform::OpenMode::kCreateOrTruncate);
  if (!file) return false;
  std::error_code err = file->Write(bytes);
  // Closed even after a failed write; an error from either call makes the stamp count as
  // unwritten.
  std::error_code closed = file->Close();
  return !err && !closed;
}

void RemoveResumeStampFile(const std::string& destination) {
  (void)platform::RemoveFile(ResumeStampPath(destination));  // nothing there is fine
}

std::error_code DropResumeStampFile(const std::string& destination) {
  const std::string stamp = ResumeStampPath(destination);
  std::error_code err = platform::RemoveFile(stamp);
  // A missing stamp still goes on to the folder flush, because an earlier unflushed removal could
  // otherwise be undone by a power cut.
  if (err == std::errc::no_such_file_or_directory) err.clear();
  if (!err) err = platform::SyncFolder(platform::FolderOfPath(stamp));
  return err;
}

std::optional<std::string> ReadResumeStampFile(const std::string& destination) {
  auto read = platform::ReadFileBytes(ResumeStampPath(destination), 2 * kStampChars);
  if (!read || read->size() != 2 * kStampChars) return std::nullopt;
  const std::string& bytes = *read;
  std::string text;
  for (std::size_t i = 0; i < kStampChars; ++i) {
    // A nonzero high byte cannot come from a digit, so the whole stamp is rejected.
    if (bytes[2 * i + 1] != '\0') return std::nullopt;
    text.push_back(bytes[2 * i]);
  }
  return text;
}

bool CanResumeWithStamp(const std::string& destination, const std::string& stamp) {
  if (stamp == kNoResumeStamp) return false;
  if (!platform::InfoOf(ToNativePath(destination)).Exists()) return false;
  auto stored = ReadResumeStampFile(destination);
  return stored && *stored != kNoResumeStamp && *stored == stamp;
}

}  // namespace brelvo
