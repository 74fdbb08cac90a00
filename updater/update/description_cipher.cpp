/*
 * Turns ciphertext back into description text, or gives none at the first step that fails. The
 * length is checked before OpenSSL sees the data. After deciphering, the filling is cut off, and
 * what remains must be hex digits in groups of four before DecodeHexText makes text of it.
 */
#include "updater/update/description_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "updater/core/text_helpers.h"

#ifndef BRELVO_DESCRIPTION_KEY
#error "BRELVO_DESCRIPTION_KEY (16 ASCII characters) must be set by the build"
#endif

namespace brelvo {

namespace {

constexpr std::string_view kKey = BRELVO_DESCRIPTION_KEY;
static_assert(kKey.size() == 16, "the description key has 16 characters");
constexpr size_t kBlock = 16;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<std::string> DecipherDescription(std::string_view ciphertext) {
  if (ciphertext.empty() || ciphertext.size() % kBlock != 0) return std::nullopt;
  // OpenSSL takes the length as an int, and the spare block keeps written + tail in range too.
  if (ciphertext.size() > static_cast<size_t>(INT_MAX) - kBlock) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) != 1) {
    return std::nullopt;
  }
  // The filling is zero bytes, so OpenSSL's own padding check would reject a good text.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string plain(ciphertext.size() + kBlock, '\0');
  int written = 0;
  int tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  if (EVP_DecryptUpdate(ctx.get(), out, &written,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &tail) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(written + tail));
  // Without a zero byte, find gives npos and min keeps the whole length; 8 digits and 8 zero bytes
  // leave 8.
  plain.resize(std::min(plain.size(), plain.find('\0')));
  if (plain.size() % 4 != 0) return std::nullopt;
  for (char c : plain) {
    if (!IsHexDigit(c)) return std::nullopt;
  }
  return DecodeHexText(plain);
}

}  // namespace brelvo
