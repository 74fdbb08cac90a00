/*
 * Creates a short-lived test CA and a server certificate signed by it, then writes both
 * certificates and the server's key as PEM files. MakeTestCerts drives the work: it generates two
 * P-256 keys, calls MakeCert for the CA first because the server certificate needs it as issuer,
 * and passes the results to WritePem. The CA's key stays in memory and is freed on return, so
 * nothing more can be signed by that CA afterwards. Failures travel back as error results carrying
 * OpenSSL's or the system's text.
 */
#include "tools/proxy-sim/certs.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "pkg/base/asio/asio.h"
#include "platform/errno_code.h"

namespace proxysim {

namespace {

using pos::Error;
using pos::Fail;

// The pointer type selects the overload, so one deleter serves each of these handles. unique_ptr
// skips it for null, which keeps fclose from receiving a null file.
struct Del {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(FILE* f) const { std::fclose(f); }
};
template <class T>
using Ptr = std::unique_ptr<T, Del>;

// Takes the oldest entry off OpenSSL's error queue for this thread; the text stays "unknown" when
// the queue is empty.
Error SslError(std::string_view what) {
  char buf[256] = "unknown";
  unsigned long e = ERR_get_error();
  if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
  return Error(fmt::format("{}: {}", what, buf));
}

// The context supplies the certificates that values such as "hash" and "keyid:always" are computed
// from. X509_add_ext stores a copy, so the local extension is still freed here.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A null issuer and issuer_key make the certificate self-signed, as for the CA. The subject and
// public key must be set before the extensions, which read them.
pos::Result<Ptr<X509>> MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer,
                                EVP_PKEY* issuer_key, long serial, bool is_ca,
                                const std::string& san) {
  Ptr<X509> cert(X509_new());
  if (!cert) return Fail(SslError("X509_new"));
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates a peer whose clock is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Corvane test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The && chain stops at the first extension that fails, so no later one is attempted.
  bool ok = true;
  if (is_ca) {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Copies the issuer's subject key identifier, so the CA must already carry the one added in
    // the branch above.
    ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name, san);
  }
  if (!ok) return Fail(SslError("certificate extension"));
  // Signing comes last because the signature covers all the fields and extensions set before. The
  // call returns the signature's length, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return Fail(SslError("X509_sign"));
  }
  return cert;
}

// Writes one object per call: with a key given, cert is ignored and only the key is written,
// unencrypted.
pos::Status WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  if (key != nullptr) {
    // Made empty and private before the key is written into it.
    { Ptr<FILE> create(std::fopen(path.c_str(), "w")); }
    std::error_code ec;
    // Reopening with "w" truncates the file but keeps its mode, so the key's bytes only ever land
    // in a file limited to its owner. If the creation above made no file, this step reports the
    // error.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    if (ec) return Fail(Error(fmt::format("{}: {}", path.string(), ec.message())));
    Ptr<FILE> f(std::fopen(path.c_str(), "w"));
    if (!f) return Fail(Error::FromCode(platform::Errno(), path.string()));
    if (PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      return Fail(SslError("write key"));
    }
    return {};
  }
  Ptr<FILE> f(std::fopen(path.c_str(), "w"));
  if (!f) return Fail(Error::FromCode(platform::Errno(), path.string()));
  if (PEM_write_X509(f.get(), cert) != 1) return Fail(SslError("write certificate"));
  return {};
}

}  // namespace

pos::Result<CertFiles> MakeTestCerts(const std::filesystem::path& dir,
                                     const std::vector<std::string>& hosts) {
  std::error_code fec;
  std::filesystem::create_directories(dir, fec);
  if (fec) return Fail(Error(fmt::format("create {}: {}", dir.string(), fec.message())));

  Ptr<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
  Ptr<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!ca_key || !key) return Fail(SslError("generate key"));

  auto ca = MakeCert(ca_key.get(), "Corvane test CA", nullptr, nullptr, 1, true, "");
  if (!ca) return Fail(ca.error());

  std::string san;
  for (const auto& h : hosts) {
    boost::system::error_code ec;
    (void)asio::ip::make_address(h, ec);
    if (!san.empty()) san += ",";
    san += (ec ? "DNS:" : "IP:") + h;
  }
  std::string cn = hosts.empty() ? "proxy" : hosts.front();
  auto cert = MakeCert(key.get(), cn, ca->get(), ca_key.get(), 2, false, san);
  if (!cert) return Fail(cert.error());

  CertFiles files{(dir / "ca.pem").string(), (dir / "cert.pem").string(),
                  (dir / "key.pem").string()};
  // Existing files of these names are overwritten. A failure returns at once and leaves the files
  // already written in place.
  if (auto st = WritePem(files.ca, ca->get(), nullptr); !st) return Fail(st.error());
  if (auto st = WritePem(files.cert, cert->get(), nullptr); !st) return Fail(st.error());
  if (auto st = WritePem(files.key, nullptr, key.get()); !st) return Fail(st.error());
  return files;
}

}  // namespace proxysim
