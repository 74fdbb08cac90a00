/*
 * Keeps the JSON record of installed versions and supplies the movers that put the two archives in
 * the vendor folder. Provision reads the record, changes the entries for its own platform and
 * writes it back, without running a mover. A mover first fetches or copies the archive, doing
 * nothing if the file is already there, and then checks its digest. That order matters: a wrong
 * file is deleted by the check, so the next run finds the place empty and gets it anew. The
 * expected digests are shared by the whole program and are read when a mover runs, not when it is
 * made.
 */
#include "bridge/provision.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/curl_session.h"
#include "platform/durable_write.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"

namespace bridge {

namespace {

// Forms the record's key for a platform, such as "windows-amd64".
std::string Key(const std::string& os, const std::string& arch) {
  return fmt::format("{}-{}", os, arch);
}

pos::Result<std::string> Sha256File(const std::string& path) {
  auto hex = platform::FileDigestHex(platform::DigestKind::kSha256, path);
  if (!hex) return pos::Fail(fmt::format("opening {} failed", path));
  return *hex;
}

// Whether nothing is at `path` (so it is to be written); a failure to look is "stating %s failed".
pos::Result<bool> Absent(const std::string& path) {
  // A missing file is an ordinary answer here, not an error. Callers must keep the two apart: an
  // error stops them, while "absent" lets them write.
  auto info = platform::LookAt(path);
  if (!info) return pos::Fail(fmt::format("stating {} failed: {}", path, info.error().message()));
  return !info->Exists();
}

}  // namespace

std::string EscapeHtmlInJson(const std::string& json) {
  std::string esc;
  for (char c : json) {
    if (c == '<')
      esc += "\\u003c";
    else if (c == '>')
      esc += "\\u003e";
    else if (c == '&')
      esc += "\\u0026";
    else
      esc += c;
  }
  return esc;
}

// The comparison is of exact text, so `want` has to be in lower case. A file whose digest can't be
// computed is removed as well, since leaving it would make later runs skip the fetch.
pos::Status VerifyDigest(const std::string& path, const std::string& want) {
  auto got = Sha256File(path);
  if (!got) {
    (void)platform::RemoveTree(path);  // the failure that counts is the digest's
    return pos::Fail(got.error());
  }
  // The empty case is tested by itself so that the message can say that no digest was configured.
  if (want.empty() || *got != want) {
    (void)platform::RemoveTree(path);
    return pos::Fail(fmt::format("digest of {} is {}, expected {}: removed", path, *got,
                                 want.empty() ? "a configured digest" : want));
  }
  return {};
}

// Reads, changes and rewrites the whole record, so entries of other platforms survive. A missing
// or damaged record counts as empty, but one that can't be read for another reason ends the call
// before anything is written.
pos::Status DefaultProvisioner::Provision(const pos::Context&, const std::string&,
                                          const std::string& os, const std::string& arch,
                                          const std::string& versionTovarine,
                                          const std::string& versionElectron, const Paths& p) {
  auto s = ProvisionStatus(p);
  if (!s) return pos::Fail(pos::Wrap("retrieving provisioning status failed", s.error()));
  s->tovarine = ProvisionStatusPackage{versionTovarine};
  s->electron[Key(os, arch)] = ProvisionStatusPackage{versionElectron};
  (void)updateProvisionStatus(*s, p);
  return {};
}

pos::Result<ProvisionStatus> DefaultProvisioner::ProvisionStatus(const Paths& p) {
  // The qualifier is needed: inside this class the plain name finds the method, not the type.
  bridge::ProvisionStatus s;
  const std::string& path = p.ProvisionStatus();
  auto bytes = platform::ReadFileBytes(path);
  if (!bytes) {
    // No record yet is the normal state of a first start.
    if (bytes.error() == std::errc::no_such_file_or_directory) return s;
    return pos::Fail(fmt::format("opening file {} failed: {}", path, bytes.error().message()));
  }
  try {
    auto j = nlohmann::json::parse(*bytes);
    // A top level that is not an object finds neither member, so text such as "[]" gives an empty
    // status without an error.
    if (auto t = j.find("tovarine"); t != j.end() && !t->is_null()) {
      s.tovarine = ProvisionStatusPackage{t->value("version", "")};
    }
    if (auto e = j.find("electron"); e != j.end() && e->is_object()) {
      // An entry without a version gets an empty one. An entry that is not an object, or a version
      // that is not a string, throws and is handled like text that can't be parsed.
      for (auto& [k, v] : e->items())
        s.electron[k] = ProvisionStatusPackage{v.value("version", "")};
    }
  } catch (const std::exception& ex) {
    // Whatever was read before the exception stays in `s` and is returned. The file is removed so
    // that the next read doesn't fail on it again, and a failure to remove it is only logged.
    l_->Errorf("json decoding from {} failed: {}", path, ex.what());
    l_->Debugf("Removing {}", path);
    if (std::error_code ec = platform::RemoveTree(path)) {
      l_->Errorf("removing {} failed: {}", path, ec.message());
    }
  }
  return s;
}

pos::Status DefaultProvisioner::updateProvisionStatus(const bridge::ProvisionStatus& s,
                                                      const Paths& p) {
  const std::string& path = p.ProvisionStatus();
  // The ordered type keeps "tovarine" ahead of "electron", and the map supplies the platforms in
  // sorted order, so equal statuses give equal bytes.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The double braces make an object with one member; a single pair would make an array of two
  // strings. A package that isn't set leaves no member at all.
  if (s.tovarine) j["tovarine"] = {{"version", s.tovarine->version}};
  for (auto& [k, v] : s.electron) j["electron"][k] = {{"version", v.version}};
  // The encoder escapes the HTML characters as the record has always been written.
  const std::string esc = EscapeHtmlInJson(j.dump());
  // The next start reads the record: it is the old one or the whole new one after a power cut.
  if (std::error_code ec = platform::WriteFileDurably(path, esc + "\n", 0666)) {
    return pos::Fail(fmt::format("creating file {} failed: {}", path, ec.message()));
  }
  return {};
}

pos::Status Download(const pos::Context& ctx, pos::log::Logger* l, const Downloader& d,
                     const std::string& src, const std::string& dst) {
  l->Debugf("Downloading {} into {}", src, dst);
  auto absent = Absent(dst);
  if (!absent) return pos::Fail(absent.error());
  // Presence alone decides; the content is judged later by VerifyDigest. Returning here also keeps
  // the removal below away from a file that this call did not write.
  if (!*absent) {
    l->Debugf("{} already exists, skipping download...", dst);
    return {};
  }
  pos::Status st;
  const std::string dir = platform::FolderOfPath(dst);
  if (std::error_code ec = platform::MakeFolderPath(dir, 0775)) {
    st = pos::Fail(fmt::format("mkdirall {} failed: {}", dir, ec.message()));
  } else if (auto r = d(ctx, src, dst); !r) {
    st = pos::Fail(pos::Wrap("DownloadInFile failed", r.error()));
  }
  // Cancellation is checked separately because the downloader may report success after it. The
  // status then stays a success although `dst` is gone, and the mover's digest check is what
  // fails.
  if (!st || ctx.Done()) {
    l->Debugf("Removing {}...", dst);
    (void)platform::RemoveTree(dst);  // a failure to delete is ignored
  }
  return st;
}

pos::Status Disembed(const pos::Context& ctx, pos::log::Logger* l, const Disembedder& d,
                     const std::string& name, const std::string& dst) {
  l->Debugf("Disembedding {} into {}...", name, dst);
  auto absent = Absent(dst);
  if (!absent) return pos::Fail(absent.error());
  if (!*absent) {
    l->Debugf("{} already exists, skipping disembed...", dst);
    return {};
  }
  // The steps run in a lambda so that each early return still passes through the removal below.
  pos::Status st = [&]() -> pos::Status {
    const std::string dir = platform::FolderOfPath(dst);
    l->Debugf("Creating {}", dir);
    if (std::error_code ec = platform::MakeFolderPath(dir, 0755)) {
      return pos::Fail(fmt::format("mkdirall {} failed: {}", dir, ec.message()));
    }
    // The archive is written whole or not at all: one that is there is never fetched again.
    l->Debugf("Creating {}", dst);
    l->Debugf("Disembedding {}", name);
    auto data = d(name);
    if (!data)
      return pos::Fail(pos::Wrap(fmt::format("disembedding {} failed", name), data.error()));
    l->Debugf("Copying disembedded data to {}", dst);
    // A cancelled context ends the steps without an error and before anything is written.
    if (ctx.Done()) return {};
    if (std::error_code ec = platform::WriteFileDurably(dst, *data, 0666)) {
      return pos::Fail(
          fmt::format("copying disembedded data into {} failed: {}", dst, ec.message()));
    }
    return {};
  }();
  if (!st || ctx.Done()) {
    l->Debugf("Removing {}...", dst);
    (void)platform::RemoveTree(dst);
  }
  return st;
}

Downloader CurlDownloader() {
  return
      [](const pos::Context& ctx, const std::string& url, const std::string& dst) -> pos::Status {
        // Written beside `dst` and renamed over it once flushed: an archive that is there is
        // whole, and is never fetched again.
        platform::FileReplacement out;
        // From here on, a return before Commit leaves the new data out of `dst`.
        if (std::error_code ec = out.Begin(dst)) {
          return pos::Fail(fmt::format("creating {} failed: {}", dst, ec.message()));
        }
        std::error_code write_err;
        platform::CurlOptions o;
        o.url = url;
        o.max_redirects = 10;
        auto r = platform::CurlFetch(
            o,
            [&](std::string_view data) {
              // Returning false stops the transfer. The cause is kept outside the callback and
              // looked at before the transfer's own result, so that a full disk, say, is reported
              // as a write failure.
              write_err = out.Output().Write(data);
              return !write_err;
            },
            [&] { return ctx.Done(); });
        if (write_err)
          return pos::Fail(fmt::format("writing {} failed: {}", dst, write_err.message()));
        if (!r) return pos::Fail(r.error().message);
        // An error answer has a body too, which has gone into the replacement by now. Returning
        // before Commit keeps an error page from being stored as an archive.
        if (r->status >= 400) {
          return pos::Fail(fmt::format("The requested URL returned error: {}", r->status));
        }
        if (ctx.Done()) return {};  // Download removes what a cancelled fetch left
        std::error_code ec = out.Commit(0644, /*sync=*/true);
        // Flushing the folder makes the rename itself last through a power cut. If only this step
        // fails, `dst` already has its new content, and Download removes it on the error.
        if (!ec) ec = platform::SyncFolder(platform::FolderOfPath(dst));
        if (ec) return pos::Fail(fmt::format("writing {} failed: {}", dst, ec.message()));
        return {};
      };
}

// The movers outlive this call, so they hold the downloader by value. The logger is held as a bare
// pointer and has to outlive the provisioner.
std::unique_ptr<DefaultProvisioner> newDefaultProvisioner(pos::log::Logger* l) {
  auto dl = CurlDownloader();
  auto mover = [l, dl](bool tovarine) -> Mover {
    return [l, dl, tovarine](const pos::Context& ctx, const Paths& p) -> pos::Status {
      const std::string& src = tovarine ? p.TovarineDownloadSrc() : p.ElectronDownloadSrc();
      const std::string& dst = tovarine ? p.TovarineDownloadDst() : p.ElectronDownloadDst();
      if (auto st = Download(ctx, l, dl, src, dst); !st) {
        return pos::Fail(
            pos::Wrap(fmt::format("downloading {} into {} failed", src, dst), st.error()));
      }
      // Runs even when Download skipped the fetch, so an archive left by an earlier run is checked
      // as well.
      return VerifyDigest(dst, tovarine ? kArchiveDigests.tovarine : kArchiveDigests.electron);
    };
  };
  return std::make_unique<DefaultProvisioner>(l, mover(true), mover(false));
}

std::unique_ptr<Provisioner> NewDisembedderProvisioner(Disembedder d,
                                                       const std::string& tovarineAsset,
                                                       const std::string& electronAsset,
                                                       pos::log::Logger* l) {
  // Differs from the download variant only in where the bytes come from. Each mover has its own
  // copy of the asset name and of `d`, so the caller's strings may go away.
  auto mover = [l, d](std::string asset, bool tovarine) -> Mover {
    return [l, d, asset, tovarine](const pos::Context& ctx, const Paths& p) -> pos::Status {
      const std::string& dst = tovarine ? p.TovarineDownloadDst() : p.ElectronDownloadDst();
      if (auto st = Disembed(ctx, l, d, asset, dst); !st) {
        return pos::Fail(
            pos::Wrap(fmt::format("disembedding {} into {} failed", asset, dst), st.error()));
      }
      return VerifyDigest(dst, tovarine ? kArchiveDigests.tovarine : kArchiveDigests.electron);
    };
  };
  return std::make_unique<DefaultProvisioner>(l, mover(tovarineAsset, true),
                                              mover(electronAsset, false));
}

}  // namespace bridge
