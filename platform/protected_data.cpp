/*
 * Seals byte strings with AES-256-GCM under a key kept in a file of the current user, and opens
 * them again. The sealed form is a 12-byte nonce, the ciphertext, which is as long as the plain
 * text, and a 16-byte tag. The purpose is authenticated but not stored, so opening needs the same
 * purpose and the same key file as sealing. Sealing creates a missing key file, while opening only
 * reads it, since a new key could not open older data.
 */
#include "platform/protected_data.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/errno_code.h"

namespace platform {
namespace {

constexpr std::size_t kKeyBytes = 32;
// 12 bytes is the default nonce length of GCM in OpenSSL, so no call sets it. Changing any of
// these sizes makes data sealed before unreadable.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using Key = std::array<unsigned char, kKeyBytes>;

// Frees the context on each way out, including failed steps.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Reads a key file that must be a regular file of this user, not readable by others, 32 bytes.
std::expected<Key, std::error_code> ReadKey(const std::string& key_file) {
  // O_NOFOLLOW refuses a link as the last path component with ELOOP, which is reported as EPERM
  // like the other refused files. The checks below use the open descriptor, so they apply to the
  // very file that is read.
  const int fd = ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Errno(errno == ELOOP ? EPERM : errno));
  struct stat st {};
  Key key{};
  std::error_code err;
  // The mask 077 covers all rights of group and others: mode 0600 passes, while 0640 leaves 040
  // and is refused.
  if (::fstat(fd, &st) != 0) {
    err = Errno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    err = Errno(EPERM);
  } else if (st.st_size != static_cast<off_t>(kKeyBytes) ||
             ::read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    err = Errno(EINVAL);
  }
  ::close(fd);
  if (err) return std::unexpected(err);
  return key;
}

// Makes every missing folder of the key file's parent with mode 0700.
std::error_code MakeParents(const std::string& key_file) {
  // The search starts at 1 so that the leading "/" doesn't yield an empty name. For "/a/b/key" it
  // makes "/a" and then "/a/b"; the last component is never made a folder. Existing folders keep
  // their mode.
  for (std::size_t pos = key_file.find('/', 1); pos != std::string::npos;
       pos = key_file.find('/', pos + 1)) {
    const std::string dir = key_file.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Errno(errno);
  }
  return {};
}

// Creates the key file atomically: a fresh key is written to a private temporary file, which is
// then linked under the final name; when another process won the race, its key is used.
std::expected<Key, std::error_code> ReadOrCreateKey(const std::string& key_file) {
  auto key = ReadKey(key_file);
  // Only a missing file leads to a new key. A file with wrong rights or size is reported and left
  // alone, because replacing it would make data sealed with it unreadable.
  if (key || key.error() != Errno(ENOENT)) return key;
  if (auto err = MakeParents(key_file)) return std::unexpected(err);
  Key fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    return std::unexpected(Errno(EIO));
  }
  // The temporary file lies beside the final one because a hard link can't cross file systems.
  // mkstemp writes the real name into `temp`, which link and unlink then use.
  std::string temp = key_file + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(Errno(errno));
  // The key is complete and synced before it gets its final name, so no reader finds a partly
  // written file there.
  const bool written =
      ::fchmod(fd, 0600) == 0 &&
      ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
      ::fsync(fd) == 0;
  ::close(fd);
  // link fails with EEXIST when the name is taken, whereas rename would replace the other
  // process's key.
  const int link_err = written && ::link(temp.c_str(), key_file.c_str()) != 0 ? errno : 0;
  ::unlink(temp.c_str());
  if (!written) return std::unexpected(Errno(EIO));
  if (link_err != 0 && link_err != EEXIST) return std::unexpected(Errno(link_err));
  // Reading the file again gives the key that is really stored, whether this process or another
  // one created it.
  return ReadKey(key_file);
}

}  // namespace

// A variable that is unset or holds a relative path is passed over; with neither usable the result
// is ENOENT.
std::expected<std::string, std::error_code> DefaultProtectionKeyFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/corvane/protect.key";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/corvane/protect.key";
  return std::unexpected(Errno(ENOENT));
}

std::expected<std::string, std::error_code> ProtectData(std::string_view plain,
                                                        std::string_view purpose,
                                                        const std::string& key_file) {
  auto key = ReadOrCreateKey(key_file);
  if (!key) return std::unexpected(key.error());
  // A plain text of 5 bytes gives 12 + 5 + 16 = 33 bytes.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* body = nonce + kNonceBytes;
  // A nonce must not repeat under the same key, or GCM loses its protection, so each call draws a
  // new one.
  if (RAND_bytes(nonce, kNonceBytes) != 1) return std::unexpected(Errno(EIO));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order is fixed: the purpose goes in first, with a null output that marks it as
  // authenticated data, then the plain text, and the tag exists only after the final step. That
  // step overwrites `len`, so the tag's place is computed from the plain size.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plain.size()) == 1;
  key->fill(0);
  if (!ok) return std::unexpected(Errno(EIO));
  return out;
}

std::expected<std::string, std::error_code> UnprotectData(std::string_view sealed,
                                                          std::string_view purpose,
                                                          const std::string& key_file) {
  // 28 bytes is the sealed form of an empty text. Anything shorter would make the unsigned
  // subtraction for `body_size` wrap around.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::unexpected(Errno(EBADMSG));
  auto key = ReadKey(key_file);
  if (!key) return std::unexpected(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* body = nonce + kNonceBytes;
  const std::size_t body_size = sealed.size() - kNonceBytes - kTagBytes;
  std::array<unsigned char, kTagBytes> tag{};
  std::copy(body + body_size, body + body_size + kTagBytes, tag.begin());
  std::string plain(body_size, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag must be set before the final step, which compares it and fails on a mismatch. Until
  // then the decrypted bytes are unproven, so they are returned only when the whole chain
  // succeeds.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                        static_cast<int>(body_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) ==
          1;
  key->fill(0);
  // A wrong key, a different purpose and altered data all end here with the same error.
  if (!ok) return std::unexpected(Errno(EBADMSG));
  return plain;
}

}  // namespace platform
