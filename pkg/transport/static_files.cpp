#include "pkg/transport/static_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace pos::transport {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 64 * 1024;

std::string QuerySuffix(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? "" : req.target.substr(q);
}

void Redirect(const httplib::Request& req, httplib::Response& res, const std::string& to) {
  res.status = 301;
  res.set_header("Location", to + QuerySuffix(req));
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found", "text/plain; charset=utf-8");
}

// The path below the folder with "." and ".." resolved (never above it); none for a NUL byte.
std::optional<fs::path> Clean(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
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
  fs::path out;
  for (auto p : parts) out /= fs::path(std::string(p));
  return out;
}

bool Within(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == p.end() || *r != *i) return false;
  }
  return true;
}

void SendFile(const fs::path& file, httplib::Response& res) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (ec || !*in) {
    res.status = 500;
    res.set_content("500 internal server error", "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  res.set_content_provider(static_cast<size_t>(size), ContentTypeFor(file.filename().string()),
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::vector<char> buf(std::min(length, kChunk));
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                             auto n = in->gcount();
                             if (n <= 0) return false;
                             return sink.write(buf.data(), static_cast<size_t>(n));
                           });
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
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(root, ec), ec);
  server.Get(prefix + "(/.*)?", [prefix, base](const Context&, const httplib::Request& req,
                                               httplib::Response& res) {
    std::string rel = req.path.substr(prefix.size());
    if (rel.empty()) return Redirect(req, res, prefix + "/");
    if (rel.ends_with("/index.html")) {
      return Redirect(req, res,
                      req.path.substr(0, req.path.size() - std::string_view("index.html").size()));
    }
    auto clean = Clean(rel);
    if (!clean) return NotFound(res);
    std::error_code e;
    fs::path target = clean->empty() ? base : base / *clean;
    fs::path real = fs::weakly_canonical(target, e);
    if (e || !Within(base, real)) return NotFound(res);
    auto st = fs::status(real, e);
    if (e || !fs::exists(st)) return NotFound(res);
    if (fs::is_directory(st)) {
      if (!rel.ends_with('/')) return Redirect(req, res, req.path + "/");
      fs::path index = fs::weakly_canonical(real / "index.html", e);
      if (e || !Within(base, index) || !fs::is_regular_file(index, e)) return NotFound(res);
      return SendFile(index, res);
    }
    if (rel.ends_with('/')) return Redirect(req, res, req.path.substr(0, req.path.size() - 1));
    if (!fs::is_regular_file(st)) return NotFound(res);
    SendFile(real, res);
  });
}

}  // namespace pos::transport
