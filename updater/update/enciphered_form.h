// The enciphered form of a description as the update server makes it, for the tests and the fuzz
// target (written apart from the loader's own code, on OpenSSL directly, with the build's key).
#pragma once

#include <openssl/evp.h>

#include <string>

namespace brelvo::testing {

// "enc" followed by the hex plaintext, completed with zero bytes to whole blocks, under
// AES-128-ECB with the build's key.
inline std::string EncipherHexText(std::string plain) {
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  std::string out(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(BRELVO_DESCRIPTION_KEY), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return "enc" + out;
}

}  // namespace brelvo::testing
