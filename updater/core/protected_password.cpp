/*
 * Turns a password into prefixed base64 text of its sealed bytes, and back. Sealing and opening
 * pass the same purpose and the same key file, so the two functions have to change together.
 */
#include "updater/core/protected_password.h"

#include <openssl/evp.h>

#include "platform/protected_data.h"

namespace brelvo {
namespace {

// What the sealed passwords are bound to.
constexpr std::string_view kPurpose = "brelvo settings password";

std::string Base64Encode(std::string_view bytes) {
  // Base64 writes 4 characters for every started group of 3 bytes: 4 bytes give 4 * ((4 + 2) / 3)
  // = 8. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. For "TQ==" it returns 3, and the two '='
  // signs bring the size down to 1, the real length.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

}  // namespace

std::optional<std::string> ProtectPassword(std::string_view password) {
  auto key_file = platform::DefaultProtectionKeyFile();
  if (!key_file) return std::nullopt;
  auto sealed = platform::ProtectData(password, kPurpose, *key_file);
  if (!sealed) return std::nullopt;
  return std::string(kProtectedPasswordPrefix) + Base64Encode(*sealed);
}

std::string ReadPasswordValue(std::string_view value) {
  if (!value.starts_with(kProtectedPasswordPrefix)) return std::string(value);
  auto sealed = Base64Decode(value.substr(kProtectedPasswordPrefix.size()));
  auto key_file = platform::DefaultProtectionKeyFile();
  if (!sealed || !key_file) return {};
  return platform::UnprotectData(*sealed, kPurpose, *key_file).value_or("");
}

}  // namespace brelvo
