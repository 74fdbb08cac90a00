#include "core/pkg/updater/local_resource.h"

#include <cerrno>

#include "core/pkg/updater/bundle_manifest.h"
#include "core/pkg/updater/files.h"
#include "core/pkg/updater/main_release.h"
#include "pkg/utils/exist.h"
#include "platform/file_system.h"

namespace pos::updater {

namespace {

using utils::ExistDir;

bool Exists(const std::string& p) {
  auto e = utils::Exist(p);
  return e && *e;
}

std::string FolderOf(const std::string& p) { return platform::FolderOfPath(p); }

// Writes status.json naming `now` in use (and nothing waiting) and takes it into memory.
pos::Status nameInUse(const ResourcePaths& paths, const DistStatus& now, const DistStatus& back) {
  ResourceStatus file;
  file.now = now;
  file.back = back;
  if (auto st = storageLocalRsrcStatus(paths, file); !st) return st;
  SetLocalReady(now);
  SetLocalNow(now);
  SetLocalBack(back);
  return {};
}

// status.json names a ready bundle that dist_new does not hold. Either the swap moved it into
// dist and was cut off before the status said so (dist_back then holds the bundle it replaced:
// preparing a bundle removes dist_back, swapping makes it), or it was lost while a later bundle
// was being prepared. The status is made to name the bundle that is in dist; gives whether it
// does now.
bool recoverStatus(const ResourcePaths& paths, const ResourceStatus& st, log::Logger& l) {
  bool swapped = ExistDir(paths.dist) && ExistDir(paths.dist_back);
  const DistStatus& now = swapped ? st.ready : st.now;
  if (auto saved = nameInUse(paths, now, swapped ? st.now : st.back); !saved) {
    l.Error("fault to update resource status, err: ", saved.error().Text());
    return false;
  }
  l.Infof("resource {} is not waiting in dist_new: status now names {} in use", st.ready.version,
          now.version);
  return true;
}

// dist_new holds what was unpacked into it, as status.json recorded then. A removal cut off
// half-way, files whose bytes never reached the disk, or a folder laid there by hand differ. A
// folder that cannot be read now is left for the next start.
bool distNewWhole(const ResourcePaths& paths, const DistStatus& ready, log::Logger& l) {
  auto differs = CompareBundle(paths.dist_new, ready);
  if (!differs) {
    l.Error("fault to check resource dist_new, err: ", differs.error().Text());
    return false;
  }
  if (differs->empty()) return true;
  l.Errorf("incomplete resource dist_new of version {} removed: {}", ready.version, *differs);
  if (auto st = removePrepared(paths); !st) {
    l.Error("fault to remove resource dist_new, err: ", st.error().Text());
  }
  return false;
}

// dist holds the bundle status.json names in use, as it was recorded when it was prepared (a
// bundle recorded by no preparation is taken as it is). A broken one is replaced by dist_back
// when that holds what was recorded of it (or nothing was).
void checkDistInUse(const ResourcePaths& paths, log::Logger& l) {
  auto local = LocalResourceStatus();
  if (!local || local->now.manifest.empty() || !ExistDir(paths.dist)) return;
  auto differs = CompareBundle(paths.dist, local->now);
  if (!differs) {
    l.Error("fault to check resource dist, err: ", differs.error().Text());
    return;
  }
  if (differs->empty()) return;
  l.Errorf("broken resource dist of version {}: {}", local->now.version, *differs);
  if (!ExistDir(paths.dist_back)) return;
  if (!local->back.manifest.empty()) {
    auto back = CompareBundle(paths.dist_back, local->back);
    if (!back || !back->empty()) {
      l.Errorf("resource dist_back of version {} not used: {}", local->back.version,
               back ? *back : back.error().Text());
      return;
    }
  }
  pos::Status st = RemoveAll(paths.dist);
  if (st) st = RenamePath(paths.dist_back, paths.dist);
  if (st) st = SyncFolder(FolderOf(paths.dist));
  if (st) st = nameInUse(paths, local->back, DistStatus{});
  if (!st) {
    l.Error("fault to restore resource dist_back, err: ", st.error().Text());
    return;
  }
  l.Infof("resource dist replaced by dist_back of version {}", local->back.version);
}

// dist is missing: dist_back takes its place, and status.json names it when it was recorded.
bool restoreBack(const ResourcePaths& paths, log::Logger& l) {
  if (!RenamePath(paths.dist_back, paths.dist)) return false;
  auto local = LocalResourceStatus();
  if (local && !local->back.version.empty()) {
    pos::Status st = SyncFolder(FolderOf(paths.dist));
    if (st) st = nameInUse(paths, local->back, DistStatus{});
    if (!st) l.Error("fault to update resource status, err: ", st.error().Text());
  }
  return true;
}

}  // namespace

pos::Status updateDistDir(const ResourcePaths& paths, log::Logger& l) {
  // The previous bundle is the only usable one while dist is missing: keep it then.
  if (ExistDir(paths.dist)) {
    if (auto st = RemoveAll(paths.dist_back); !st) return st;
  }
  bool moved_dist = false;
  if (Exists(paths.dist)) {
    if (auto st = RenamePath(paths.dist, paths.dist_back); !st) return st;
    moved_dist = true;
  }
  auto undo = [&] {
    if (moved_dist) (void)RenamePath(paths.dist_back, paths.dist);
  };
  if (auto st = RenamePath(paths.dist_new, paths.dist); !st) {
    undo();
    return st;
  }
  // The renames reach the disk before status.json names the new bundle in use.
  if (auto st = SyncFolder(FolderOf(paths.dist)); !st) {
    (void)RenamePath(paths.dist, paths.dist_new);
    undo();
    return st;
  }
  auto local = LocalResourceStatus();
  DistStatus ready = local ? local->ready : DistStatus{};
  DistStatus back = local ? (moved_dist ? local->now : local->back) : DistStatus{};
  ResourceStatus file;
  file.now = ready;
  file.back = back;
  // Not a failure of the swap: the next start reads the folders and names the bundle in dist.
  if (auto st = storageLocalRsrcStatus(paths, file); !st) {
    l.Error("fault to update resource status, err: ", st.error().Text());
    return {};
  }
  SetLocalNow(ready);
  SetLocalBack(back);
  if (Exists(paths.dist_new)) {
    if (auto st = RemoveAll(paths.dist_new); !st) return st;
  }
  return {};
}

bool CheckLocalResource(log::Logger& l) {
  ResourcePaths paths(CurrentSettings().resource_dir);
  auto st = loadRsrcStatus(paths);
  if (!st && st.error().SysCode() != ENOENT) {
    // Without a status nothing is swapped; a missing one is the installation's matter.
    l.Error("fault to read resource status, err: ", st.error().Text());
  }
  if (st) {
    // Whether dist is to be compared with the status in memory: not after a swap (dist_new was
    // compared just before), nor when the status could not be made to name the bundle in dist.
    bool named = true;
    if (BundleWaiting(*st)) {
      if (!ExistDir(paths.dist_new)) {
        named = recoverStatus(paths, *st, l);
      } else if (distNewWhole(paths, st->ready, l)) {
        // A failed swap goes on with the bundle that is still there rather than the error window.
        auto swapped = updateDistDir(paths, l);
        if (!swapped) l.Error("fault to update resource dist, err: ", swapped.error().Text());
        named = !swapped;
      }
    }
    if (named) checkDistInUse(paths, l);
  }
  if (ExistDir(paths.dist)) return true;
  if (restoreBack(paths, l)) return true;
  l.Error("no resource dist");
  return false;
}

std::string GetCurVersion(log::Logger& l) {
  std::string v = loadNowMainVersion(l);
  if (auto dot = v.rfind('.'); dot != std::string::npos && dot != 0) v.resize(dot + 1);
  auto local = LocalResourceStatus();
  return v + (local ? local->ready.version : std::string());
}

}  // namespace pos::updater
