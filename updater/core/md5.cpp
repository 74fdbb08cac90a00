#include "updater/core/md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "updater/core/native_path.h"

namespace brelvo {
namespace {

// Chunk size of Md5File's reads.
constexpr std::size_t kReadChunk = 2048;

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void TransformBytes(std::uint32_t state[4], const unsigned char* bytes) {
  std::uint32_t block[16];
  for (int i = 0; i < 16; ++i) {
    block[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
               std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
  }
  Md5Transform(state, block);
}

void StoreLe(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

void Md5Transform(std::uint32_t state[4], const std::uint32_t block[16]) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = b + Rotl(a + f + kSine[i] + block[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Init(Md5Context* ctx, std::int32_t /*seed*/) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void Md5Update(Md5Context* ctx, const void* bytes, std::size_t length) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::size_t used = (ctx->count[0] >> 3) & 0x3F;
  const std::uint64_t bits = std::uint64_t{ctx->count[1]} << 32 | ctx->count[0];
  const std::uint64_t total = bits + (std::uint64_t{length} << 3);
  ctx->count[0] = static_cast<std::uint32_t>(total);
  ctx->count[1] = static_cast<std::uint32_t>(total >> 32);
  if (used > 0) {
    const std::size_t take = std::min(length, 64 - used);
    std::memcpy(ctx->buffer + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used < 64) return;
    TransformBytes(ctx->state, ctx->buffer);
  }
  for (; length >= 64; in += 64, length -= 64) TransformBytes(ctx->state, in);
  if (length > 0) std::memcpy(ctx->buffer, in, length);
}

void Md5Final(Md5Context* ctx) {
  unsigned char bits[8];
  StoreLe(bits, ctx->count[0]);
  StoreLe(bits + 4, ctx->count[1]);
  const std::size_t used = (ctx->count[0] >> 3) & 0x3F;
  const std::size_t pad = used < 56 ? 56 - used : 120 - used;
  static constexpr unsigned char kPadding[64] = {0x80};
  Md5Update(ctx, kPadding, pad);
  Md5Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe(ctx->digest + 4 * i, ctx->state[i]);
}

std::int64_t Md5File(const std::string& path, std::int32_t seed, Md5Context* ctx) {
  std::FILE* f = std::fopen(ToNativePath(path).c_str(), "rb");
  if (f == nullptr) return 0;
  Md5Init(ctx, seed);
  unsigned char chunk[kReadChunk];
  std::int64_t total = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
    Md5Update(ctx, chunk, n);
    total += static_cast<std::int64_t>(n);
    if (n < sizeof chunk) break;
  }
  std::fclose(f);
  Md5Final(ctx);
  return total;
}

std::string Md5DigestHex(const Md5Context& ctx) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : ctx.digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace brelvo
