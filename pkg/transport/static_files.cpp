/*
 * Answers requests below a prefix from one folder that is opened once and then shared by all
 * requests. The handler first settles what the path alone decides, then cleans the path, opens it
 * relative to the folder and looks at what was opened to choose between a redirect, an index page,
 * a file and 404. A file is handed to the response as an open file, not read here.
 */
#include "pkg/transport/static_files.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/send_file.h"

namespace pos::transport {

namespace {

// Keeps the query over a redirect: "a=1" gives "?a=1", and an empty query adds no bare "?".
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
  // The parts are views into `rel`, joined only at the end. "/a/./b//../c" gives "a/c", and a ".."
  // with nothing left to remove is dropped, so "/../x" gives "x".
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

// The served folder, opened on first use (and again while it is missing); once open, every
// request reads it without a lock.
class Folder {
 public:
  explicit Folder(std::string root) : root_(std::move(root)) {}
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished object behind it. The result stays valid as long as the Folder lives.
  const platform::OpenFile* Get() {
    if (const auto* d = open_.load(std::memory_order_acquire)) return d;
    std::lock_guard lk(mu_);
    // Asked again under the lock, since another thread may have opened the folder while this one
    // waited.
    if (!dir_) {
      auto d = platform::OpenFolder(root_);
      // Nothing is remembered about a failure, so a folder created later is found by the next
      // request.
      if (!d) return nullptr;
      dir_.emplace(std::move(*d));
      open_.store(&*dir_, std::memory_order_release);
    }
    return &*dir_;
  }

 private:
  const std::string root_;
  std::mutex mu_;
  std::optional<platform::OpenFile> dir_;  // guarded by mu_; never replaced once open
  std::atomic<const platform::OpenFile*> open_{nullptr};  // &*dir_ once it is open
};

// Takes the open file over; the response's shared pointer keeps it open until its last holder is
// gone. The name only decides the content type.
void SendFile(platform::OpenFile file, std::string_view name, Response& res) {
  res.status = 200;
  res.SetHeader("Content-Type", ContentTypeFor(name));
  res.file = std::make_shared<const platform::OpenFile>(std::move(file));
}

}  // namespace

// For a name without "/" the search gives npos, and npos + 1 wraps to 0, so the whole name is the
// last part. The result points to static text and never expires.
std::string_view ContentTypeFor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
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
  // The extension as a path's: from the last "." of the last part, unless the part starts there.
  std::string_view file = name.substr(name.find_last_of('/') + 1);
  size_t dot = file.rfind('.');
  std::string_view ext = dot == std::string_view::npos || dot == 0 || file == ".."
                             ? std::string_view()
                             : file.substr(dot);
  // Only the name's side is lowered, so the entries of kTypes must be in lower case.
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == y;
           });
  };
  for (const auto& [e, type] : kTypes) {
    if (same(ext, e)) return type;
  }
  return "application/octet-stream";
}

// The handler outlives this call, so it holds its own copy of the prefix and shares the Folder,
// which cannot be copied because of its mutex.
void ServeStatic(HttpServer& server, const std::string& prefix, const std::string& root) {
  auto folder = std::make_shared<Folder>(root);
  server.Get(prefix + "(/.*)?", [prefix, folder](const Context&, Request& req, Response& res) {
    // The route matched, so the path is at least as long as the prefix, and the rest is empty or
    // begins with "/".
    std::string rel = req.path.substr(prefix.size());
    if (rel.empty()) return Redirect(req, res, prefix + "/");
    // Decided before anything is opened, so it holds for a missing file too: "/sub/index.html"
    // goes to "/sub/".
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
      // For the folder itself the clean path is empty; joining it would give the absolute path
      // "/index.html".
      auto index =
          platform::OpenBeneath(*dir, clean.empty() ? "index.html" : clean + "/index.html");
      if (!index || !index->is_regular()) return NotFound(res);
      return SendFile(std::move(*index), "index.html", res);
    }
    // Clean removed the trailing "/", so "/app.js/" did open the file; only `rel` still shows the
    // slash.
    if (rel.ends_with('/')) return Redirect(req, res, req.path.substr(0, req.path.size() - 1));
    if (!f->is_regular()) return NotFound(res);
    SendFile(std::move(*f), clean, res);
  });
}

}  // namespace pos::transport
