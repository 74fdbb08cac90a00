/*
 * Asks the version service for the newest release, decides whether the main program or just the
 * page bundle is out of date, and prepares whichever it is. The whole sequence runs under one
 * lock. A bundle passes through download, digest check, staging folder, rename and sync before the
 * status file names it ready. Failures end as "no update", so the caller gets a response for a
 * prepared release or nothing.
 */
#include "core/pkg/updater/check_update.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "core/pkg/updater/bundle_manifest.h"
#include "core/pkg/updater/files.h"
#include "core/pkg/updater/http_client.h"
#include "core/pkg/updater/main_release.h"
#include "core/pkg/updater/unpack.h"
#include "pkg/utils/exist.h"
#include "platform/durable_write.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"

namespace pos::updater {

namespace {

// Serialises whole checks: one download and unpacking at a time.
std::mutex& CheckMu() {
  static std::mutex mu;
  return mu;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

HttpOptions OptionsFor(const Settings& s, std::chrono::milliseconds timeout) {
  return HttpOptions{.timeout = timeout, .ca_file = s.ca_file};
}

// httpDownFile: the bundle archive from `url` into `local`, flushed to the disk.
pos::Status httpDownFile(const std::string& url, const std::string& local) {
  // A missing file is not an error here: the lookup succeeds and Exists() is false.
  auto info = platform::LookAt(local);
  if (!info) return Fail(PathError("stat", local, info.error()));
  if (info->Exists()) {
    if (auto ec = platform::RemoveFile(local)) return Fail(PathError("remove", local, ec));
  }
  Settings s = CurrentSettings();
  return HttpGetToFile(url, local, OptionsFor(s, s.download_timeout));
}

// Unpacks the archive into `dir` and records what is there.
Result<BundleManifest> UnpackRecorded(const std::string& dir, const std::string& archive) {
  if (auto st = UnpackArchive(dir, archive); !st) return Fail(st.error());
  auto manifest = ReadBundleManifest(dir);
  // An archive that unpacks without error but yields nothing counts as a failure; otherwise an
  // empty folder would become the next bundle.
  if (manifest && manifest->entries == 0) return Fail("bundle archive holds no files");
  return manifest;
}

// The archive into dist_new, never leaving a partial dist_new behind, and on the disk (files,
// folders and the name dist_new) when this returns: only then may status.json name it ready.
Result<BundleManifest> UnpackBundle(const ResourcePaths& paths, const std::string& archive) {
  // The staging folder is a sibling of dist_new, so the later rename stays within one parent
  // folder and the final name appears with the unpacked tree already in it.
  std::string staging = paths.dist_new + ".part";
  if (auto st = removePrepared(paths); !st) return Fail(st.error());
  if (auto st = RemoveAll(staging); !st) return Fail(st.error());
  // Begun before the first file is written and synced after the rename, so the sync can cover the
  // new name as well as the contents.
  auto tree = platform::DurableTree::Begin(staging);
  if (!tree) return Fail(PathError("watch", staging, tree.error()));
  auto manifest = UnpackRecorded(staging, archive);
  // `manifest` doubles as the running outcome: a failed step turns it into an error, the later
  // steps are skipped, and the single cleanup below handles them all. It removes both names
  // because the failure may come before or after the rename.
  if (manifest) {
    if (auto st = RenamePath(staging, paths.dist_new); !st) manifest = Fail(st.error());
  }
  if (manifest) {
    if (auto ec = tree->Sync()) manifest = Fail(PathError("sync", paths.dist_new, ec));
  }
  if (!manifest) {
    (void)RemoveAll(staging);
    (void)RemoveAll(paths.dist_new);
    return manifest;
  }
  // dist_back is the only usable bundle while dist is missing: keep it then.
  if (utils::ExistDir(paths.dist)) {
    if (auto st = RemoveAll(paths.dist_back); !st) return Fail(st.error());
  }
  return manifest;
}

Result<BundleManifest> handleUpdateDist(const DistStatus& d) {
  auto local = getFullName(d.url);
  if (!local) return Fail(local.error());
  return checkAndDownloadFile(d.url, *local, d.sha256);
}

}  // namespace

Result<std::string> FileSha256(const std::string& path) {
  auto hex = platform::FileDigestHex(platform::DigestKind::kSha256, path);
  if (!hex) return Fail(Error::FromCode(hex.error(), fmt::format("open {}", path)));
  return *hex;
}

Result<std::string> getFullName(const std::string& url) {
  auto name = UrlPathBase(url);
  if (!name) return Fail(name.error());
  // The name becomes a file in the download folder, so names that mean a folder are refused. The
  // explicit length 2 makes the set hold the backslash and the NUL byte; without it the view would
  // end before the NUL.
  if (*name == "." || *name == ".." || *name == "/" || name->empty() ||
      name->find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
    return Fail(Error(fmt::format("no file name in bundle url \"{}\"", url)));
  }
  return ResourcePaths(CurrentSettings().resource_dir).download + "/" + *name;
}

Result<BundleManifest> checkAndDownloadFile(const std::string& url, const std::string& local,
                                            const std::string& sha256) {
  // Without a digest nothing could tell a good archive from a damaged one, so this is refused
  // before the disk is touched.
  if (sha256.empty()) return Fail("bundle release without sha256 digest refused");
  ResourcePaths paths(CurrentSettings().resource_dir);
  bool need_download = false;
  auto info = platform::LookAt(local);
  if (!info) return Fail(PathError("open", local, info.error()));
  if (!info->Exists()) {
    need_download = true;
  } else {
    auto have = FileSha256(local);
    if (!have) return Fail(have.error());
    // An archive left from an earlier attempt is reused when its digest matches; otherwise it is
    // deleted and fetched again.
    if (*have != sha256) {
      if (auto ec = platform::RemoveFile(local)) return Fail(PathError("remove", local, ec));
      need_download = true;
    }
  }
  if (need_download) {
    if (auto ec = platform::MakeFolderPath(paths.download, 0777)) {
      return Fail(Error(fmt::format("create download directory:  {}", ec.message())));
    }
    if (auto st = httpDownFile(url, local); !st) return Fail(st.error());
    auto got = FileSha256(local);
    if (!got) return Fail(got.error());
    // Letter case is ignored, so a digest that the service gives in upper case still matches.
    if (Lower(*got) != Lower(sha256)) {
      (void)platform::RemoveFile(local);
      return Fail(Error(fmt::format("sha256 of {} is {}, want {}", local, *got, sha256)));
    }
  }
  auto manifest = UnpackBundle(paths, local);
  // When unpacking fails the archive is not deleted here, so the next check can unpack it again
  // without a download.
  if (!manifest) return manifest;
  (void)platform::RemoveFile(local);  // a failure to delete is ignored
  return manifest;
}

Result<Status> getLastVersion(log::Logger& l, const std::string& client_id) {
  Settings s = CurrentSettings();
  // The query is appended with "?", so the configured address must not carry one already. Escaping
  // keeps a "&" in a value from starting another parameter.
  std::string url = fmt::format("{}?type=1&client_id={}&distribution={}", s.check_update_url,
                                QueryEscape(client_id), QueryEscape(s.distribution));
  HttpOptions opt = OptionsFor(s, s.version_query_timeout);
  // Bounds the answer, which is held in memory as a whole.
  opt.max_body = kMaxVersionAnswer;
  auto body = HttpGet(url, opt);
  if (!body) return Fail(body.error());
  auto status = DecodeStatus(*body);
  if (!status) return Fail(status.error());
  l.Debugf("status {}", DescribeStatus(*status));
  return status;
}

std::pair<Release, Status> checkUpdate(log::Logger& l, const std::string& client_id) {
  auto got = getLastVersion(l, client_id);
  if (!got) {
    l.Errorf("checkUpdate getLastVersion, err: {}", got.error().Text());
    return {Release::kNone, {}};
  }
  Status st = std::move(*got);
  auto fields = SplitReleaseVersion(st.Version);
  // A version that does not split into its parts is treated as no update; on success the four
  // parts overwrite those fields of the answer.
  if (!fields) return {Release::kNone, st};
  st.Distribution = (*fields)[0];
  st.ProxyVersion = (*fields)[1];
  st.PosVersion = (*fields)[2];
  st.PosPageVersion = (*fields)[3];
  Settings s = CurrentSettings();
  if (st.Distribution != s.distribution) return {Release::kNone, st};
  if (s.app_name == "proxy") {
    return {VersionGreater(st.ProxyVersion, s.app_version) ? Release::kMain : Release::kNone, st};
  }
  if (s.app_name != "pos") return {Release::kNone, st};
  // The main program goes first: if both it and the pages are newer, just the main release is
  // reported, and the pages are considered by a later check.
  if (VersionGreater(st.PosVersion, s.app_version)) return {Release::kMain, st};
  auto local = EnsureResourceStatus(ResourcePaths(s.resource_dir));
  if (!local) {
    l.Errorf("checkUpdater getLocalStatus err: {}", local.error().Text());
    return {Release::kNone, st};
  }
  // Compared with the prepared version rather than the one in use, so a bundle waiting to be
  // switched in is not downloaded again.
  if (VersionGreater(st.PosPageVersion, local->ready.version)) return {Release::kBundle, st};
  return {Release::kNone, st};
}

bool updateResource(log::Logger& l, const Status& s) {
  try {
    DistStatus next;
    next.version = s.PosPageVersion;
    next.url = s.PosPageUrl;
    next.sha256 = s.PosPageSha256;
    auto manifest = handleUpdateDist(next);
    if (!manifest) {
      l.Errorf("checkUpdater handleUpdateDist err: {}", manifest.error().Text());
      return false;
    }
    next.entries = manifest->entries;
    next.manifest = manifest->digest;
    ResourcePaths paths(CurrentSettings().resource_dir);
    auto local = LocalResourceStatus();
    // The record is built afresh: `ready` is the new bundle, `now` is carried over, and `back`
    // survives only while its folder does.
    ResourceStatus file;
    file.ready = next;
    if (local) file.now = local->now;
    // The preparation kept dist_back only where dist is missing.
    if (local && utils::ExistDir(paths.dist_back)) file.back = local->back;
    if (auto st = storageLocalRsrcStatus(paths, file); !st) {
      l.Errorf("checkUpdater StorageLocalStatus err: {}", st.error().Text());
      return false;
    }
    // Set after the file is stored, so a failed write leaves the state in memory as it was.
    SetLocalReady(next);
    l.Infof("ready for update, version: {}", next.version);
    return true;
  } catch (const std::exception& e) {
    l.Errorf("checkUpdater panic: {}", e.what());
    return false;
  }
}

std::optional<UpdateResp> CheckUpdate(log::Logger& l, const std::string& client_id) {
  try {
    // Held through download and unpacking; a second caller waits, then makes its own query and
    // compares with what the first one prepared.
    std::lock_guard lk(CheckMu());
    auto [release, st] = checkUpdate(l, client_id);
    if (release == Release::kNone) return std::nullopt;
    UpdateResp resp;
    resp.release_date = st.ReleaseDate;
    resp.descriptions = st.Descriptions;
    resp.version = st.Version;
    if (release == Release::kMain) {
      if (!updateMainUpdateInit(l, st)) return std::nullopt;
      resp.level = 2;
    } else {
      // A failed preparation gives no response, so users are not told of a bundle that is not
      // there.
      if (!updateResource(l, st)) return std::nullopt;
      resp.level = 1;
    }
    return resp;
  } catch (const std::exception& e) {
    l.Error("check update panic: ", e.what());
    return std::nullopt;
  }
}

void CheckAndNotify(log::Logger& l, const std::string& client_id, const MainPageSender& send) {
  auto resp = CheckUpdate(l, client_id);
  // Without a sender the check and the preparation have still been done; just the notice is
  // dropped.
  if (!resp || !send) return;
  send(kFindUpdateEvent, EncodeUpdateResp(*resp));
}

}  // namespace pos::updater
