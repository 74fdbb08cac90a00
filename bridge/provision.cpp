#include "bridge/provision.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/curl_session.h"
#include "platform/file_digest.h"

namespace bridge {
namespace fs = std::filesystem;

namespace {

std::string Key(const std::string& os, const std::string& arch) {
  return fmt::format("{}-{}", os, arch);
}

pos::Result<std::string> Sha256File(const std::string& path) {
  auto hex = platform::FileDigestHex(platform::DigestKind::kSha256, path);
  if (!hex) return pos::Fail(fmt::format("opening {} failed", path));
  return *hex;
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

pos::Status VerifyDigest(const std::string& path, const std::string& want) {
  auto got = Sha256File(path);
  std::error_code ec;
  if (!got) {
    fs::remove_all(path, ec);
    return pos::Fail(got.error());
  }
  if (want.empty() || *got != want) {
    fs::remove_all(path, ec);
    return pos::Fail(fmt::format("digest of {} is {}, expected {}: removed", path, *got,
                                 want.empty() ? "a configured digest" : want));
  }
  return {};
}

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
  bridge::ProvisionStatus s;
  const std::string& path = p.ProvisionStatus();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return s;
    return pos::Fail(
        fmt::format("opening file {} failed: {}", path, ec ? ec.message() : "cannot read"));
  }
  try {
    auto j = nlohmann::json::parse(in);
    if (auto t = j.find("tovarine"); t != j.end() && !t->is_null()) {
      s.tovarine = ProvisionStatusPackage{t->value("version", "")};
    }
    if (auto e = j.find("electron"); e != j.end() && e->is_object()) {
      for (auto& [k, v] : e->items())
        s.electron[k] = ProvisionStatusPackage{v.value("version", "")};
    }
  } catch (const std::exception& ex) {
    l_->Errorf("json decoding from {} failed: {}", path, ex.what());
    l_->Debugf("Removing {}", path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) l_->Errorf("removing {} failed: {}", path, ec.message());
  }
  return s;
}

pos::Status DefaultProvisioner::updateProvisionStatus(const bridge::ProvisionStatus& s,
                                                      const Paths& p) {
  const std::string& path = p.ProvisionStatus();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return pos::Fail(fmt::format("creating file {} failed", path));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (s.tovarine) j["tovarine"] = {{"version", s.tovarine->version}};
  for (auto& [k, v] : s.electron) j["electron"][k] = {{"version", v.version}};
  // The encoder escapes the HTML characters as the record has always been written.
  std::string esc = EscapeHtmlInJson(j.dump());
  out << esc << "\n";
  if (!out) return pos::Fail(fmt::format("json encoding into {} failed", path));
  return {};
}

pos::Status Download(const pos::Context& ctx, pos::log::Logger* l, const Downloader& d,
                     const std::string& src, const std::string& dst) {
  l->Debugf("Downloading {} into {}", src, dst);
  std::error_code ec;
  if (fs::exists(dst, ec)) {
    l->Debugf("{} already exists, skipping download...", dst);
    return {};
  }
  if (ec) return pos::Fail(fmt::format("stating {} failed: {}", dst, ec.message()));
  pos::Status st;
  auto dir = fs::path(dst).parent_path();
  fs::create_directories(dir, ec);
  if (ec) {
    st = pos::Fail(fmt::format("mkdirall {} failed: {}", dir.string(), ec.message()));
  } else if (auto r = d(ctx, src, dst); !r) {
    st = pos::Fail(pos::Wrap("DownloadInFile failed", r.error()));
  }
  if (!st || ctx.Done()) {
    l->Debugf("Removing {}...", dst);
    fs::remove_all(dst, ec);
  }
  return st;
}

pos::Status Disembed(const pos::Context& ctx, pos::log::Logger* l, const Disembedder& d,
                     const std::string& name, const std::string& dst) {
  l->Debugf("Disembedding {} into {}...", name, dst);
  std::error_code ec;
  if (fs::exists(dst, ec)) {
    l->Debugf("{} already exists, skipping disembed...", dst);
    return {};
  }
  if (ec) return pos::Fail(fmt::format("stating {} failed: {}", dst, ec.message()));
  pos::Status st = [&]() -> pos::Status {
    auto dir = fs::path(dst).parent_path();
    l->Debugf("Creating {}", dir.string());
    fs::create_directories(dir, ec);
    if (ec) return pos::Fail(fmt::format("mkdirall {} failed: {}", dir.string(), ec.message()));
    l->Debugf("Creating {}", dst);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out) return pos::Fail(fmt::format("creating {} failed", dst));
    l->Debugf("Disembedding {}", name);
    auto data = d(name);
    if (!data)
      return pos::Fail(pos::Wrap(fmt::format("disembedding {} failed", name), data.error()));
    l->Debugf("Copying disembedded data to {}", dst);
    const size_t kChunk = 1 << 16;
    for (size_t off = 0; off < data->size() && !ctx.Done(); off += kChunk) {
      out.write(data->data() + off,
                static_cast<std::streamsize>(std::min(kChunk, data->size() - off)));
    }
    if (!out) return pos::Fail(fmt::format("copying disembedded data into {} failed", dst));
    return {};
  }();
  if (!st || ctx.Done()) {
    l->Debugf("Removing {}...", dst);
    fs::remove_all(dst, ec);
  }
  return st;
}

Downloader CurlDownloader() {
  return
      [](const pos::Context& ctx, const std::string& url, const std::string& dst) -> pos::Status {
        std::ofstream out(dst, std::ios::binary | std::ios::trunc);
        if (!out) return pos::Fail(fmt::format("creating {} failed", dst));
        platform::CurlOptions o;
        o.url = url;
        o.max_redirects = 10;
        auto r = platform::CurlFetch(
            o,
            [&](std::string_view data) {
              out.write(data.data(), static_cast<std::streamsize>(data.size()));
              return static_cast<bool>(out);
            },
            [&] { return ctx.Done(); });
        if (!r) return pos::Fail(r.error().message);
        if (r->status >= 400) {
          return pos::Fail(fmt::format("The requested URL returned error: {}", r->status));
        }
        return {};
      };
}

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
      return VerifyDigest(dst, tovarine ? kArchiveDigests.tovarine : kArchiveDigests.electron);
    };
  };
  return std::make_unique<DefaultProvisioner>(l, mover(true), mover(false));
}

std::unique_ptr<Provisioner> NewDisembedderProvisioner(Disembedder d,
                                                       const std::string& tovarineAsset,
                                                       const std::string& electronAsset,
                                                       pos::log::Logger* l) {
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
