#include "updater/update/resume_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm) != kStampChars) return kNoResumeStamp;
  return text;
}

bool WriteResumeStampFile(const std::string& destination, const std::string& stamp) {
  std::string bytes;
  for (char c : stamp) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  int fd =
      ::open(ResumeStampPath(destination).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

void RemoveResumeStampFile(const std::string& destination) {
  ::unlink(ResumeStampPath(destination).c_str());
}

std::optional<std::string> ReadResumeStampFile(const std::string& destination) {
  int fd = ::open(ResumeStampPath(destination).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char bytes[2 * kStampChars + 1];
  ssize_t n = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  if (n != static_cast<ssize_t>(2 * kStampChars)) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < kStampChars; ++i) {
    if (bytes[2 * i + 1] != '\0') return std::nullopt;
    text.push_back(bytes[2 * i]);
  }
  return text;
}

bool CanResumeWithStamp(const std::string& destination, const std::string& stamp) {
  if (stamp == kNoResumeStamp) return false;
  struct stat st;
  if (::stat(ToNativePath(destination).c_str(), &st) != 0) return false;
  auto stored = ReadResumeStampFile(destination);
  return stored && *stored != kNoResumeStamp && *stored == stamp;
}

}  // namespace brelvo
