#include "updater/core/log.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/encoding.h"
#include "updater/core/address_masking.h"
#include "updater/core/native_path.h"

namespace brelvo {
namespace {

// Longest message that WriteException keeps, in characters (a 255-character buffer with its end).
constexpr std::size_t kExceptionMessageChars = 254;

// The text as UTF-16LE bytes; a byte that starts no valid UTF-8 sequence gives U+FFFD.
std::string ToUtf16Le(std::string_view text) {
  const std::u16string units = platform::Utf8ToUtf16Replacing(text);
  std::string out;
  out.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// The first `chars` characters of UTF-8 text, never cutting a character in two.
std::string_view CutCharacters(std::string_view text, std::size_t chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == chars) return text.substr(0, i);
    ++count;
  }
  return text;
}

// What SetWriteObserverForTests installed; read by every write.
std::mutex& WriteObserverMutex() {
  static std::mutex mu;
  return mu;
}
std::function<void(std::string_view)>& WriteObserver() {
  static std::function<void(std::string_view)> observer;
  return observer;
}

}  // namespace

std::string FormatTimeStamp(int hours, int minutes, int seconds, int milliseconds) {
  return fmt::format("{:02d}:{:02d}:{:02d}:{:03d}", hours, minutes, seconds, milliseconds);
}

CLog& CLog::GetInstance() {
  static CLog log;
  return log;
}

CLog::~CLog() { Close(); }

bool CLog::Open(const std::string& path, bool time_stamps, bool write_behind) {
  std::unique_lock lock(mu_);
  StopWriteBehind(lock);
  if (file_.IsOpen()) {
    WritePending();
    (void)file_.Close();  // the old file is done with: a late error has nobody to go to
    open_ = false;
  }
  auto file = platform::File::Open(ToNativePath(path), platform::OpenMode::kCreateOrTruncate);
  if (!file) return false;
  time_stamps_ = time_stamps;
  file_ = std::move(*file);
  pending_.assign("\xFF\xFE");
  WritePending();
  open_ = true;
  write_behind_ = write_behind;
  if (write_behind_) flusher_ = std::thread([this] { FlushBehind(); });
  return true;
}

void CLog::Close() {
  std::unique_lock lock(mu_);
  StopWriteBehind(lock);
  if (!file_.IsOpen()) return;
  WritePending();
  (void)file_.Close();  // as a failed write, a failed close of the log is no error of the run
  open_ = false;
}

void CLog::Flush() {
  std::lock_guard lock(mu_);
  WritePending();
}

void CLog::SetWriteObserverForTests(std::function<void(std::string_view)> observer) {
  std::lock_guard lock(WriteObserverMutex());
  WriteObserver() = std::move(observer);
}

void CLog::WritePending() {
  if (!file_.IsOpen() || pending_.empty()) return;
  {
    std::lock_guard lock(WriteObserverMutex());
    if (WriteObserver()) WriteObserver()(pending_);
  }
  // A log that can't be written is no error of the run, and the log is the only place that
  // could tell: the lines are dropped.
  (void)file_.Write(pending_);
  pending_.clear();
}

void CLog::FlushBehind() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // The lines of the next kWriteBehind go out with this one's.
    wake_.wait_for(lock, kWriteBehind, [this] { return stopping_; });
    WritePending();
  }
}

void CLog::StopWriteBehind(std::unique_lock<std::mutex>& lock) {
  if (!flusher_.joinable()) return;
  stopping_ = true;
  wake_.notify_all();
  std::thread flusher = std::move(flusher_);
  lock.unlock();
  flusher.join();
  lock.lock();
  stopping_ = false;
  write_behind_ = false;
}

bool CLog::IsOpen() const { return open_; }

void CLog::SetTimeStamps(bool on) { time_stamps_ = on; }

std::string CLog::GetTimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  std::chrono::seconds(1);
  std::tm local{};
  localtime_r(&secs, &local);
  return FormatTimeStamp(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms.count()));
}

void CLog::WriteLine(std::string_view text) {
  if (!open_) return;
  std::string line;
  if (time_stamps_) {
    line = GetTimeStamp();
    line += " => ";
  }
  line += MaskAddressesInText(text);
  line += "\r\n";
  const std::string bytes = ToUtf16Le(line);
  std::lock_guard lock(mu_);
  if (!file_.IsOpen()) return;
  const bool was_empty = pending_.empty();
  pending_ += bytes;
  if (!write_behind_ || pending_.size() >= kWriteBehindBytes) {
    WritePending();
  } else if (was_empty) {
    wake_.notify_one();
  }
}

void CLog::WriteException(const std::exception& e) {
  WriteFormat("CException occured: {}", CutCharacters(e.what(), kExceptionMessageChars));
}

}  // namespace brelvo
