// Test certificates made on the spot: a CA and a server certificate that it signs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/base/error.h"

namespace proxysim {

struct CertFiles {
  std::string ca;    // the CA certificate (PEM): what clients trust
  std::string cert;  // the server certificate (PEM)
  std::string key;   // the server's private key (PEM, mode 0600)
};

// Writes ca.pem, cert.pem and key.pem into `dir` (created when missing). The server certificate
// names every entry of `hosts` as a subject alternative name: IP addresses as IP names, others
// as DNS names. Keys are P-256; the certificates are valid from an hour ago for 30 days.
pos::Result<CertFiles> MakeTestCerts(const std::filesystem::path& dir,
                                     const std::vector<std::string>& hosts);

}  // namespace proxysim
