#include "core/pkg/updater/local_resource.h"

#include "core/pkg/updater/files.h"
#include "core/pkg/updater/main_release.h"
#include "pkg/utils/exist.h"

namespace pos::updater {

namespace {

using utils::ExistDir;

bool Exists(const std::string& p) {
  auto e = utils::Exist(p);
  return e && *e;
}

// status.json names a ready bundle that dist_new does not hold. Either the swap moved it into
// dist and was cut off before the status said so (dist_back then holds the bundle it replaced:
// preparing a bundle removes dist_back, swapping makes it), or it was lost while a later bundle
// was being prepared. The status is made to name the bundle that is in dist.
void recoverStatus(const ResourcePaths& paths, const ResourceStatus& st, log::Logger& l) {
  bool swapped = ExistDir(paths.dist) && ExistDir(paths.dist_back);
  ResourceStatus file;
  file.now = swapped ? st.ready : st.now;
  if (auto saved = storageLocalRsrcStatus(paths, file); !saved) {
    l.Error("fault to update resource status, err: ", saved.error().Text());
    return;
  }
  SetLocalReady(file.now);
  SetLocalNow(file.now);
  l.Infof("resource {} is not waiting in dist_new: status now names {} in use", st.ready.version,
          file.now.version);
}

// dist_new holds what was unpacked into it, as many entries as status.json recorded then. A
// removal cut off half-way, or a folder laid there by hand, holds fewer or none recorded.
bool distNewWhole(const ResourcePaths& paths, const DistStatus& ready, log::Logger& l) {
  auto have = CountEntries(paths.dist_new);
  if (have && ready.entries > 0 && *have == ready.entries) return true;
  l.Errorf(
      "incomplete resource dist_new of version {} removed: {} entries, {} recorded when it "
      "was prepared",
      ready.version, have ? std::to_string(*have) : have.error().Text(), ready.entries);
  if (auto st = removePrepared(paths); !st) {
    l.Error("fault to remove resource dist_new, err: ", st.error().Text());
  }
  return false;
}

}  // namespace

pos::Status updateDistDir(const ResourcePaths& paths) {
  // The previous bundle is the only usable one while dist is missing: keep it then.
  if (ExistDir(paths.dist)) {
    if (auto st = RemoveAll(paths.dist_back); !st) return st;
  }
  bool moved_dist = false;
  if (Exists(paths.dist)) {
    if (auto st = RenamePath(paths.dist, paths.dist_back); !st) return st;
    moved_dist = true;
  }
  if (auto st = RenamePath(paths.dist_new, paths.dist); !st) {
    if (moved_dist) (void)RenamePath(paths.dist_back, paths.dist);
    return st;
  }
  auto local = LocalResourceStatus();
  DistStatus ready = local ? local->ready : DistStatus{};
  ResourceStatus file;
  file.now = ready;
  if (storageLocalRsrcStatus(paths, file)) {
    SetLocalNow(ready);
    if (Exists(paths.dist_new)) {
      if (auto st = RemoveAll(paths.dist_new); !st) return st;
    }
  }
  return {};
}

bool CheckLocalResource(log::Logger& l) {
  ResourcePaths paths(CurrentSettings().resource_dir);
  if (auto st = loadRsrcStatus(paths)) {
    if (BundleWaiting(*st)) {
      if (!ExistDir(paths.dist_new)) {
        recoverStatus(paths, *st, l);
      } else if (distNewWhole(paths, st->ready, l)) {
        // A failed swap goes on with the bundle that is still there rather than the error window.
        if (auto swapped = updateDistDir(paths); !swapped) {
          l.Error("fault to update resource dist, err: ", swapped.error().Text());
        }
      }
    }
  }
  if (ExistDir(paths.dist)) return true;
  if (RenamePath(paths.dist_back, paths.dist)) return true;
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
