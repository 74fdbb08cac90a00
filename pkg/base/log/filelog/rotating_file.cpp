/*
 * Appends data to one file and, when a write would take it past max_bytes, first renames it to a
 * backup with a time stamp and starts afresh. Write opens the file on first use through
 * OpenLocked, which turns to RotateLocked if the content already there leaves no room;
 * RotateLocked ends in MillLocked, which thins out and compresses the backups. The methods ending
 * in Locked count on Write holding mu_. size_ is counted in memory from the opening on, so it does
 * not see what another process appends meanwhile.
 */
#include "pkg/base/log/filelog/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/errno_code.h"
#include "platform/owner_file.h"

namespace pos::log::filelog {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr int64_t kMegabyte = 1024 * 1024;

// "2026-07-16T09-43-20.123" in local time.
std::string Stamp(system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0. The zero padding gives the 23 characters that
  // ParseStamp asks for.
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// Reads a stamp back; false when `s` is not one.
bool ParseStamp(std::string_view s, system_clock::time_point* t) {
  std::tm tm{};
  int ms = 0;
  // sscanf does not report text after the seventh number, so it is this check that turns away a
  // longer string.
  if (s.size() != 23) return false;
  std::string text(s);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return false;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // -1 has mktime find out whether daylight saving held on that date; 0 would shift summer stamps
  // by an hour.
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  if (secs == -1) return false;
  *t = system_clock::from_time_t(secs) + std::chrono::milliseconds(ms);
  return true;
}

// Removes `from` only after the compressed file is closed without error. On a failed write the
// partial `to` goes and `from` stays, so a later rotation can try again.
Status Gzip(const fs::path& from, const fs::path& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return Fail(Error::FromCode(platform::Errno(), "open " + from.string()));
  (void)platform::CreateOwnerOnly(to.string());
  gzFile out = gzopen(to.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    return Fail("gzip: cannot create " + to.string());
  }
  char buf[64 * 1024];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    if (gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
      ok = false;
      break;
    }
  }
  // fread returns 0 at the end and on an error alike; ferror tells them apart.
  ok = ok && !std::ferror(in);
  std::fclose(in);
  // gzclose stands first so that it runs even after a failure. It writes out the last compressed
  // data, so its result counts as well.
  ok = gzclose(out) == Z_OK && ok;
  std::error_code ec;
  if (!ok) {
    fs::remove(to, ec);
    return Fail("gzip: cannot write " + to.string());
  }
  fs::remove(from, ec);
  return {};
}

}  // namespace

RotatingFile::RotatingFile(Options opts) : opts_(std::move(opts)) {
  if (!opts_.now) opts_.now = [] { return system_clock::now(); };
}

RotatingFile::~RotatingFile() { Close(); }

// Leaves file_ null, so a second call does nothing and a later Write opens the file again.
void RotatingFile::Close() {
  std::lock_guard lk(mu_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

// "logs/out.log" becomes "logs/out-2026-07-16T09-43-20.123.log". MillLocked takes names apart by
// the same stem and extension, so the two must change together.
std::string RotatingFile::BackupName(system_clock::time_point t) const {
  fs::path p(opts_.path);
  std::string ext = p.extension().string();
  std::string stem = p.stem().string();
  return (p.parent_path() / (stem + "-" + Stamp(t) + ext)).string();
}

Status RotatingFile::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  auto len = static_cast<int64_t>(data.size());
  // Such data would not fit even into an empty file, so it is refused before anything is opened or
  // rotated.
  if (len > opts_.max_bytes) {
    return Fail(fmt::format("write length {} exceeds maximum file size {}", len, opts_.max_bytes));
  }
  if (file_ == nullptr) {
    if (auto st = OpenLocked(data.size()); !st) return st;
  } else if (size_ + len > opts_.max_bytes) {
    if (auto st = RotateLocked(); !st) return st;
  }
  // The flush hands the data to the system before Write returns, which LineWriter's promise to a
  // lone caller rests on.
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size() || std::fflush(file_) != 0) {
    return Fail(Error::FromCode(platform::Errno(), "write " + opts_.path));
  }
  size_ += len;
  return {};
}

Status RotatingFile::OpenLocked(size_t next_write) {
  std::error_code ec;
  fs::path p(opts_.path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  auto existing = fs::file_size(p, ec);
  // With a limit of 100, a file of 95 bytes and 10 to come is rotated at once; RotateLocked then
  // opens the new file itself.
  if (!ec && static_cast<int64_t>(existing + next_write) > opts_.max_bytes) return RotateLocked();
  (void)platform::CreateOwnerOnly(opts_.path);  // a failure shows in the open
  file_ = std::fopen(opts_.path.c_str(), "ab");
  if (file_ == nullptr) return Fail(Error::FromCode(platform::Errno(), "open " + opts_.path));
  // `ec` still holds the outcome of file_size, so a file that was missing starts at 0.
  size_ = ec ? 0 : static_cast<int64_t>(existing);
  return {};
}

Status RotatingFile::RotateLocked() {
  // file_ is null from here until the new file is open, so after a failed rename or open the next
  // Write starts again in OpenLocked.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  if (fs::exists(opts_.path, ec)) {
    // Two rotations within one millisecond must not overwrite the first backup.
    auto t = opts_.now();
    std::string backup = BackupName(t);
    // A compressed backup exists only under its .gz name, so both are checked. If .123 is taken,
    // .124 is tried.
    while (fs::exists(backup, ec) || fs::exists(backup + ".gz", ec)) {
      t += std::chrono::milliseconds(1);
      backup = BackupName(t);
    }
    fs::rename(opts_.path, backup, ec);
    if (ec) return Fail(Error::FromCode(ec, "rename " + opts_.path));
  }
  (void)platform::CreateOwnerOnly(opts_.path);
  file_ = std::fopen(opts_.path.c_str(), "wb");
  if (file_ == nullptr) return Fail(Error::FromCode(platform::Errno(), "open " + opts_.path));
  size_ = 0;
  // Runs within the Write that rotated and under mu_, so compressing holds up other writes. Its
  // failures are dropped and do not fail the write.
  MillLocked();
  return {};
}

// Deletes the backups beyond the count and age limits and compresses the rest when asked to.
void RotatingFile::MillLocked() {
  fs::path p(opts_.path);
  std::string prefix = p.stem().string() + "-";
  std::string ext = p.extension().string();
  struct Backup {
    fs::path path;
    system_clock::time_point time;
    bool compressed;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    bool gz = name.size() > 3 && name.ends_with(".gz");
    std::string base = gz ? name.substr(0, name.size() - 3) : name;
    // Prefix and extension could overlap in a short name; the size check keeps the length computed
    // below from wrapping around.
    if (!base.starts_with(prefix) || !base.ends_with(ext) ||
        base.size() < prefix.size() + ext.size()) {
      continue;
    }
    system_clock::time_point t;
    // A file such as "out-old.log" has no stamp in the middle and is left alone.
    if (!ParseStamp(base.substr(prefix.size(), base.size() - prefix.size() - ext.size()), &t)) {
      continue;
    }
    backups.push_back({entry.path(), t, gz});
  }
  // Newest first, so `i` is the number of backups before this one: with max_backups at 3, indexes
  // 0 to 2 stay and 3 goes.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time > b.time; });
  auto cutoff = opts_.now() - opts_.max_age;
  for (size_t i = 0; i < backups.size(); ++i) {
    const Backup& b = backups[i];
    // A limit of 0 switches the check off, for the count as for the age.
    bool too_many = opts_.max_backups > 0 && static_cast<int64_t>(i) >= opts_.max_backups;
    bool too_old = opts_.max_age.count() > 0 && b.time < cutoff;
    if (too_many || too_old) {
      fs::remove(b.path, ec);
    } else if (opts_.compress && !b.compressed) {
      (void)Gzip(b.path, b.path.string() + ".gz");
    }
  }
}

// Opens nothing yet; the first Write does. maxSize counts megabytes, so 2 gives 2097152 bytes, and
// maxAge counts days, so 7 gives 168 hours.
std::unique_ptr<RotatingFile> newFileSyncer(const FileConfig& cfg) {
  FileConfig c = cfg.WithDefaults();
  RotatingFile::Options o;
  o.path = (fs::path(c.dir) / c.name).string();
  o.max_bytes = c.maxSize * kMegabyte;
  o.max_backups = c.maxBackup;
  o.max_age = std::chrono::hours(24 * c.maxAge);
  o.compress = c.compress;
  return std::make_unique<RotatingFile>(std::move(o));
}

}  // namespace pos::log::filelog
