// The updater's own MD5 digest (RFC 1321), used for the "hash" check of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brelvo {

// State of one digest; owned by the caller.
struct Md5Context {
  std::uint32_t count[2];    // bits digested so far, low word first
  std::uint32_t state[4];    // chaining words A, B, C, D
  unsigned char buffer[64];  // the block being filled
  unsigned char digest[16];  // the result, written by Md5Final
};

// Starts a digest: zero bit count and the RFC 1321 start values. The seed is accepted for
// compatibility and must be 0; other values are treated as 0.
void Md5Init(Md5Context* ctx, std::int32_t seed);

// Adds `length` bytes to the digest.
void Md5Update(Md5Context* ctx, const void* bytes, std::size_t length);

// Pads, appends the bit count and stores the 16 digest bytes in ctx->digest. The context is not
// cleared.
void Md5Final(Md5Context* ctx);

// One RFC 1321 compression of 16 little-endian words into the chaining state.
void Md5Transform(std::uint32_t state[4], const std::uint32_t block[16]);

// The size of Md5File's reads.
inline constexpr std::size_t kMd5FileChunk = 256 * 1024;

// Digests the file at the path (UTF-8, "\" or "/" separators) into ctx->digest, reading chunks
// of kMd5FileChunk bytes. Returns the number of bytes read: 0 when the file cannot be opened (the
// context is then untouched) and also for an empty file, whose digest is that of empty input;
// -1 when a read fails, and ctx->digest is then no digest of the file.
std::int64_t Md5File(const std::string& path, std::int32_t seed, Md5Context* ctx);

// The 16 digest bytes as 32 lower-case hexadecimal digits.
std::string Md5DigestHex(const Md5Context& ctx);

}  // namespace brelvo
