// Provisioning: the versions of the runtime and its application recorded in vendor/status.json,
// and the movers that would fetch the two archives (no code path calls them). A mover keeps an
// archive only when its SHA-256 digest matches the one configured for it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/paths.h"
#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace bridge {

struct ProvisionStatusPackage {
  std::string version;
};
struct ProvisionStatus {
  std::optional<ProvisionStatusPackage> tovarine;
  std::map<std::string, ProvisionStatusPackage> electron;  // key "<os>-<arch>"
};

class Provisioner {
 public:
  virtual ~Provisioner() = default;
  virtual pos::Status Provision(const pos::Context& ctx, const std::string& appName,
                                const std::string& os, const std::string& arch,
                                const std::string& versionTovarine,
                                const std::string& versionElectron, const Paths& p) = 0;
};

using Mover = std::function<pos::Status(const pos::Context&, const Paths&)>;
// Fetches `url` into the file `dst`.
using Downloader =
    std::function<pos::Status(const pos::Context&, const std::string& url, const std::string& dst)>;
// Gives the bytes of an embedded asset.
using Disembedder = std::function<pos::Result<std::string>(const std::string& name)>;

// SHA-256 digests (lower-case hex) that the archives must have; empty refuses every archive.
struct ArchiveDigests {
  std::string tovarine;
  std::string electron;
};
inline ArchiveDigests kArchiveDigests{};

class DefaultProvisioner : public Provisioner {
 public:
  DefaultProvisioner(pos::log::Logger* l, Mover tovarine, Mover electron)
      : l_(l), moverTovarine_(std::move(tovarine)), moverElectron_(std::move(electron)) {}
  // Records the two versions in status.json (a failed write is not reported); calls no mover.
  pos::Status Provision(const pos::Context& ctx, const std::string& appName, const std::string& os,
                        const std::string& arch, const std::string& versionTovarine,
                        const std::string& versionElectron, const Paths& p) override;
  // Reads status.json: empty when missing; a damaged file is logged and removed.
  pos::Result<bridge::ProvisionStatus> ProvisionStatus(const Paths& p);
  pos::Status updateProvisionStatus(const bridge::ProvisionStatus& s, const Paths& p);

 private:
  pos::log::Logger* l_;
  Mover moverTovarine_, moverElectron_;
};

// The provisioner whose movers download the two archives with a libcurl downloader.
std::unique_ptr<DefaultProvisioner> newDefaultProvisioner(pos::log::Logger* l);
// The provisioner whose movers copy two embedded assets.
std::unique_ptr<Provisioner> NewDisembedderProvisioner(Disembedder d,
                                                       const std::string& tovarineAsset,
                                                       const std::string& electronAsset,
                                                       pos::log::Logger* l);

// Fetches `src` into `dst` unless `dst` is there; a failed or cancelled fetch removes `dst`.
pos::Status Download(const pos::Context& ctx, pos::log::Logger* l, const Downloader& d,
                     const std::string& src, const std::string& dst);
// Writes the asset into `dst` unless `dst` is there; a failure removes `dst`.
pos::Status Disembed(const pos::Context& ctx, pos::log::Logger* l, const Disembedder& d,
                     const std::string& name, const std::string& dst);
// Keeps `path` only when its SHA-256 digest is `want`; otherwise removes it and fails.
pos::Status VerifyDigest(const std::string& path, const std::string& want);
// JSON text with "<", ">" and "&" written as \u003c, \u003e and \u0026.
std::string EscapeHtmlInJson(const std::string& json);
// A downloader over the tree's libcurl transfer: http and https only, at most 10 redirects, an
// answer of 400 or above fails.
Downloader CurlDownloader();

}  // namespace bridge
