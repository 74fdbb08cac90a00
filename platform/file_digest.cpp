/*
 * Computes MD5 and SHA-256 digests through OpenSSL, in one call for bytes in memory and chunk by
 * chunk for files, so that a file's size does not decide the memory used. Both ways choose the
 * algorithm through Md and end in the same hexadecimal form.
 */
#include "platform/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/errno_code.h"
#include "platform/hex.h"

namespace platform {

namespace {

const EVP_MD* Md(DigestKind kind) { return kind == DigestKind::kMd5 ? EVP_md5() : EVP_sha256(); }

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Closes the descriptor on every way out of FileDigestHex; a failed open leaves -1, which is
// skipped.
struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string DigestBytes(DigestKind kind, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string, which DigestHex passes on as empty text.
  if (EVP_Digest(data.data(), data.size(), md, &len, Md(kind), nullptr) != 1) len = 0;
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string DigestHex(DigestKind kind, std::string_view data) {
  return HexLower(DigestBytes(kind, data));
}

std::expected<std::string, std::error_code> FileDigestHex(DigestKind kind,
                                                          const std::string& path) {
  FdClose file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(Errno(errno));
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), Md(kind), nullptr) != 1) {
    return std::unexpected(Errno(ENOMEM));
  }
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before it got data, so the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(Errno(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return HexLower(md, len);
}

}  // namespace platform
