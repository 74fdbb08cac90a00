#include "pkg/transport/static_files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/send_file.h"

namespace pos::transport {

namespace fs = std::filesystem;

namespace {

std::string QuerySuffix(const Request& req) { return req.query.empty() ? "" : "?" + req.query; }

void Redirect(const Request& req, Response& res, const std::string& to) {
  res.status = 301;
  res.SetHeader("Location", to + QuerySuffix(req));
}

void NotFound(Response& res) {
  res.status = 404;
  res.SetContent("404 page not found", "text/plain; charset=utf-8");
}

// The path below the folder with "." and ".." resolved (never above it), "/"-separated.
std::string Clean(std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = std::min(rel.find('/', start), rel.size());
    std::string_view p = rel.substr(start, end - start);
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
    start = end + 1;
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The served folder, opened on first use (and again while it is missing).
class Folder {
 public:
  explicit Folder(std::string root) : root_(std::move(root)) {}
  const platform::OpenFile* Get() {
    std::lock_guard lk(mu_);
    if (!dir_) {
      auto d = platform::OpenFolder(root_);
      if (d) dir_.emplace(std::move(*d));
    }
    return dir_ ? &*dir_ : nullptr;
  }

 private:
  const std::string root_;
  std::mutex mu_;
  std::optional<platform::OpenFile> dir_;  // guarded by mu_; never replaced once open
};

void SendFile(platform::OpenFile file, const std::string& name, Response& res) {
  res.status = 200;
  res.SetHeader("Content-Type", ContentTypeFor(name));
  res.file = std::make_shared<const platform::OpenFile>(std::move(file));
}

}  // namespace

std::string ContentTypeFor(const std::string& name) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
  };
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

void ServeStatic(HttpServer& server, const std::string& prefix, const std::string& root) {
  auto folder = std::make_shared<Folder>(root);
  server.Get(prefix + "(/.*)?", [prefix, folder](const Context&, Request& req, Response& res) {
    std::string rel = req.path.substr(prefix.size());
    if (rel.empty()) return Redirect(req, res, prefix + "/");
    if (rel.ends_with("/index.html")) {
      return Redirect(req, res,
                      req.path.substr(0, req.path.size() - std::string_view("index.html").size()));
    }
    const platform::OpenFile* dir = folder->Get();
    if (dir == nullptr) return NotFound(res);
    // Opened below the folder only: "..", absolute links and links that lead out are refused.
    std::string clean = Clean(rel);
    auto f = platform::OpenBeneath(*dir, clean);
    if (!f) return NotFound(res);
    if (f->is_dir()) {
      if (!rel.ends_with('/')) return Redirect(req, res, req.path + "/");
      auto index =
          platform::OpenBeneath(*dir, clean.empty() ? "index.html" : clean + "/index.html");
      if (!index || !index->is_regular()) return NotFound(res);
      return SendFile(std::move(*index), "index.html", res);
    }
    if (rel.ends_with('/')) return Redirect(req, res, req.path.substr(0, req.path.size() - 1));
    if (!f->is_regular()) return NotFound(res);
    SendFile(std::move(*f), clean, res);
  });
}

}  // namespace pos::transport
