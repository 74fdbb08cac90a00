/*
 * Keeps the bundle status twice: as status.json on disk and as one process-wide copy in memory,
 * each behind its own mutex. Loading fills the memory copy from the file, while writing the file
 * leaves that copy alone, which is why removePrepared follows its write with SetLocalReady. The
 * two mutexes are never held together here, so a slow file write doesn't hold up readers of the
 * memory copy.
 */
#include "core/pkg/updater/resource_status.h"

#include <mutex>

#include "core/pkg/updater/files.h"
#include "core/pkg/updater/main_release.h"

namespace pos::updater {

namespace {

std::mutex& StatusMu() {
  static std::mutex mu;
  return mu;
}

std::optional<ResourceStatus>& LocalSlot() {  // guarded by StatusMu()
  static std::optional<ResourceStatus> s;
  return s;
}

std::mutex& StorageMu() {  // held while status.json is written
  static std::mutex mu;
  return mu;
}

}  // namespace

ResourcePaths::ResourcePaths(const std::string& resource_dir)
    : dist(resource_dir + "/dist"),
      dist_new(resource_dir + "/dist_new"),
      dist_back(resource_dir + "/dist_back"),
      download(resource_dir + "/download"),
      status(resource_dir + "/status.json") {}

Result<ResourceStatus> loadRsrcStatus(const ResourcePaths& paths) {
  auto body = ReadWholeFile(paths.status);
  if (!body) return Fail(body.error());
  auto s = DecodeResourceStatus(*body);
  if (!s) return Fail(s.error());
  // With now at 1.2 and no ready version, ready becomes 1.2 too, so BundleWaiting compares equal
  // versions and finds nothing waiting.
  if (s->ready.version.empty()) s->ready = s->now;
  std::lock_guard lk(StatusMu());
  LocalSlot() = *s;
  return *s;
}

pos::Status storageLocalRsrcStatus(const ResourcePaths& paths, const ResourceStatus& s) {
  std::lock_guard lk(StorageMu());
  return ReplaceFile(paths.status, EncodeResourceStatus(s));
}

std::optional<ResourceStatus> LocalResourceStatus() {
  std::lock_guard lk(StatusMu());
  return LocalSlot();
}

Result<ResourceStatus> EnsureResourceStatus(const ResourcePaths& paths) {
  if (auto s = LocalResourceStatus()) return *s;
  return loadRsrcStatus(paths);
}

bool BundleWaiting(const ResourceStatus& s) {
  return VersionGreater(s.ready.version, s.now.version);
}

pos::Status removePrepared(const ResourcePaths& paths) {
  if (auto local = LocalResourceStatus(); local && BundleWaiting(*local)) {
    // Its ready record stays at the default, which loadRsrcStatus turns into now when it next
    // reads the file.
    ResourceStatus none;
    none.now = local->now;
    none.back = local->back;
    // Stopping here leaves dist_new and the in-memory status as they were.
    if (auto st = storageLocalRsrcStatus(paths, none); !st) return st;
    SetLocalReady(local->now);
  }
  return RemoveAll(paths.dist_new);
}

void SetLocalReady(const DistStatus& d) {
  std::lock_guard lk(StatusMu());
  if (LocalSlot()) LocalSlot()->ready = d;
}

void SetLocalNow(const DistStatus& d) {
  std::lock_guard lk(StatusMu());
  if (LocalSlot()) LocalSlot()->now = d;
}

void SetLocalBack(const DistStatus& d) {
  std::lock_guard lk(StatusMu());
  if (LocalSlot()) LocalSlot()->back = d;
}

void ResetStateForTests() {
  {
    std::lock_guard lk(StatusMu());
    LocalSlot().reset();
  }
  ResetMainVersionForTests();
}

}  // namespace pos::updater
