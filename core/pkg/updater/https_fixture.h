// Test peer of the release checks: an in-process HTTPS server on 127.0.0.1 whose certificate is
// issued by a throw-away test CA, serving the version service's answer and bundle archives.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace pos::updater::testing {

class HttpsPeer {
 public:
  // Makes the CA (written as PEM into `ca_file`) and starts serving.
  explicit HttpsPeer(const std::string& ca_file);
  ~HttpsPeer();

  // https://127.0.0.1:<port>
  std::string Base() const;
  std::string VersionUrl() const { return Base() + "/client/v1/public/new/version"; }
  std::string BundleUrl(const std::string& name) const { return Base() + "/bundle/" + name; }

  // The body of the version service's next answers.
  void SetVersionBody(std::string body);
  // The bytes served at /bundle/<name>. With `truncate_to`, the answer announces every byte but
  // the connection ends after that many.
  void SetBundle(const std::string& name, std::string bytes,
                 size_t truncate_to = std::string::npos);
  // Delay before each answer.
  void SetDelay(std::chrono::milliseconds d) { delay_ms_ = d.count(); }

  int VersionQueries() const { return version_queries_; }
  int BundleDownloads() const { return bundle_downloads_; }
  // The query parameters of the last version query.
  std::multimap<std::string, std::string> LastQuery() const;
  std::string LastRawQuery() const;

 private:
  httplib::SSLServer* server_ = nullptr;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::string version_body_;                                       // guarded by mu_
  std::map<std::string, std::pair<std::string, size_t>> bundles_;  // guarded by mu_
  std::multimap<std::string, std::string> last_query_;             // guarded by mu_
  std::string last_raw_query_;                                     // guarded by mu_
  std::atomic<int> version_queries_{0};
  std::atomic<int> bundle_downloads_{0};
  std::atomic<long> delay_ms_{0};
};

// A gzip-compressed tar archive. Entries: a name ending in "/" is a folder, else a file with
// the given content; `mode` holds the permission bits.
struct TarEntry {
  std::string name;
  std::string content;
  unsigned mode = 0644;
};
std::string MakeTarGz(const std::vector<TarEntry>& entries);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);

}  // namespace pos::updater::testing
