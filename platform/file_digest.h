// Digests over OpenSSL's EVP: the one helper of the tree for MD5 and SHA-256 of bytes and files.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

enum class DigestKind { kMd5, kSha256 };

// The raw digest of the bytes (16 bytes for MD5, 32 for SHA-256).
std::string DigestBytes(DigestKind kind, std::string_view data);

// The digest of the bytes as lower-case hexadecimal.
std::string DigestHex(DigestKind kind, std::string_view data);

// The digest of the file's whole content as lower-case hexadecimal, read in large chunks. Fails
// with the error of opening or reading the file (a folder fails with EISDIR).
[[nodiscard]] std::expected<std::string, std::error_code> FileDigestHex(DigestKind kind,
                                                                        const std::string& path);

}  // namespace platform
