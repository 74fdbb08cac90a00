// The test peer's implementation (part of the test program only).
#include "core/pkg/updater/https_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include "platform/file_digest.h"

namespace pos::updater::testing {

namespace {

// Makes a fresh P-256 key that the caller owns and must free; throws instead of giving a null key.
EVP_PKEY* NewKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("test key");
  return k;
}

// The context carries subject and issuer because values such as "hash" are computed from the
// certificate itself. X509_add_ext stores a copy, so the extension built here is freed afterwards.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ex = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ex) throw std::runtime_error("test certificate extension");
  X509_add_ext(cert, ex, -1);
  X509_EXTENSION_free(ex);
}

// Builds and signs a certificate owned by the caller. A null issuer makes a self-signed CA, for
// which issuer_key must be the private half of key; otherwise it makes a server certificate signed
// by that CA.
X509* NewCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* c = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Validity starts an hour back, so a small clock difference does not make the certificate not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // A self-signed certificate copies its own subject, so the subject name must be filled in before
  // this.
  X509_set_issuer_name(c, X509_get_subject_name(issuer ? issuer : c));
  if (!issuer) {
    AddExt(c, c, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The identifier is a hash of the public key, which therefore has to be set already.
    AddExt(c, c, NID_subject_key_identifier, "hash");
  } else {
    AddExt(c, issuer, NID_basic_constraints, "CA:FALSE");
    AddExt(c, issuer, NID_ext_key_usage, "serverAuth");
    // Clients connect by address, and the host check compares it with this IP entry.
    AddExt(c, issuer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // The signature covers all fields and extensions, so nothing may be changed after it.
  X509_sign(c, issuer_key, EVP_sha256());
  return c;
}

}  // namespace

HttpsPeer::HttpsPeer(const std::string& ca_file) {
  EVP_PKEY* ca_key = NewKey();
  X509* ca = NewCert("corvane test ca", ca_key, nullptr, ca_key, 1);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert("127.0.0.1", key, ca, ca_key, 2);
  std::FILE* f = std::fopen(ca_file.c_str(), "w");
  if (!f) throw std::runtime_error("test ca file");
  PEM_write_X509(f, ca);
  std::fclose(f);
  server_ = new httplib::SSLServer(cert, key);
  // The server's TLS context holds its own references, so the local ones can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(ca_key);

  server_->Get("/client/v1/public/new/version",
               [this](const httplib::Request& req, httplib::Response& res) {
                 // The wait comes before the lock, so a delayed answer does not block the setters
                 // and readers of the test thread.
                 std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
                 ++version_queries_;
                 std::lock_guard lk(mu_);
                 last_query_.clear();
                 for (const auto& [k, v] : req.params) last_query_.emplace(k, v);
                 // For "/x?a=1" this keeps "a=1". Without a '?', npos + 1 wraps to 0 and the whole
                 // target is kept.
                 last_raw_query_ = req.target.substr(req.target.find('?') + 1);
                 res.set_content(version_body_, "application/json");
               });
  server_->Get(R"(/bundle/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
    ++bundle_downloads_;
    std::lock_guard lk(mu_);
    auto it = bundles_.find(req.matches[1]);
    if (it == bundles_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // Copies the entry: the content provider below runs after the lock is released, when SetBundle
    // may already have replaced it.
    auto [bytes, cut] = it->second;
    if (cut == std::string::npos) {
      res.set_content(bytes, "application/gzip");
      return;
    }
    // Announces the full size but sends only the first part. With 1000 bytes and a cut of 300, the
    // call at offset 0 writes 300 bytes and the call at offset 300 returns false, which ends the
    // connection early.
    res.set_content_provider(bytes.size(), "application/gzip",
                             [bytes, cut](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= cut) return false;
                               sink.write(bytes.data() + offset, cut - offset);
                               return true;
                             });
  });
  // Binding before the thread starts makes the port known to Base() as soon as the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsPeer::~HttpsPeer() {
  // Stopping makes listen_after_bind return, which lets the join finish; the server is deleted
  // last because the thread uses it until then.
  server_->stop();
  thread_.join();
  delete server_;
}

std::string HttpsPeer::Base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsPeer::SetVersionBody(std::string body) {
  std::lock_guard lk(mu_);
  version_body_ = std::move(body);
}

void HttpsPeer::SetBundle(const std::string& name, std::string bytes, size_t truncate_to) {
  std::lock_guard lk(mu_);
  bundles_[name] = {std::move(bytes), truncate_to};
}

std::multimap<std::string, std::string> HttpsPeer::LastQuery() const {
  std::lock_guard lk(mu_);
  return last_query_;
}

std::string HttpsPeer::LastRawQuery() const {
  std::lock_guard lk(mu_);
  return last_raw_query_;
}

std::string MakeTarGz(const std::vector<TarEntry>& entries) {
  // The whole compressed archive has to fit into this 1 MiB buffer.
  std::string out(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* ent = archive_entry_new();
    archive_entry_set_pathname(ent, e.name.c_str());
    bool dir = e.name.ends_with('/');
    archive_entry_set_filetype(ent, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(ent, e.mode);
    // The tar header records the size, so it must be set before the header is written.
    archive_entry_set_size(ent, dir ? 0 : static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, ent);
    if (!dir) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ent);
  }
  // Closing flushes the end of the tar and gzip streams, so `used` is final only after it.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  return platform::DigestHex(platform::DigestKind::kSha256, bytes);
}

}  // namespace pos::updater::testing
