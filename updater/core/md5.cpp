#include "updater/core/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/hex.h"
#include "updater/core/native_path.h"

namespace brelvo {
namespace {

// One step of round R (0..3): a = b + rotl(a + fn_R(b, c, d) + word + constant, shift). The word
// and the constant are added first: they do not wait for the previous step.
template <int R, int Shift>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t word, std::uint32_t constant) {
  a += word + constant;
  if constexpr (R == 0) {
    a += d ^ (b & (c ^ d));
  } else if constexpr (R == 1) {
    // (b & d) | (c & ~d): the two halves have no bit in common, so they can be added apart.
    a += c & ~d;
    a += b & d;
  } else if constexpr (R == 2) {
    a += b ^ c ^ d;
  } else {
    a += c ^ (b | ~d);
  }
  a = (a << Shift) | (a >> (32 - Shift));
  a += b;
}

// The 64 steps over the 16 words that word(i) gives.
template <class Word>
inline void Rounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                   const Word& word) {
  // Round 1.
  Step<0, 7>(a, b, c, d, word(0), 0xd76aa478);
  Step<0, 12>(d, a, b, c, word(1), 0xe8c7b756);
  Step<0, 17>(c, d, a, b, word(2), 0x242070db);
  Step<0, 22>(b, c, d, a, word(3), 0xc1bdceee);
  Step<0, 7>(a, b, c, d, word(4), 0xf57c0faf);
  Step<0, 12>(d, a, b, c, word(5), 0x4787c62a);
  Step<0, 17>(c, d, a, b, word(6), 0xa8304613);
  Step<0, 22>(b, c, d, a, word(7), 0xfd469501);
  Step<0, 7>(a, b, c, d, word(8), 0x698098d8);
  Step<0, 12>(d, a, b, c, word(9), 0x8b44f7af);
  Step<0, 17>(c, d, a, b, word(10), 0xffff5bb1);
  Step<0, 22>(b, c, d, a, word(11), 0x895cd7be);
  Step<0, 7>(a, b, c, d, word(12), 0x6b901122);
  Step<0, 12>(d, a, b, c, word(13), 0xfd987193);
  Step<0, 17>(c, d, a, b, word(14), 0xa679438e);
  Step<0, 22>(b, c, d, a, word(15), 0x49b40821);
  // Round 2.
  Step<1, 5>(a, b, c, d, word(1), 0xf61e2562);
  Step<1, 9>(d, a, b, c, word(6), 0xc040b340);
  Step<1, 14>(c, d, a, b, word(11), 0x265e5a51);
  Step<1, 20>(b, c, d, a, word(0), 0xe9b6c7aa);
  Step<1, 5>(a, b, c, d, word(5), 0xd62f105d);
  Step<1, 9>(d, a, b, c, word(10), 0x02441453);
  Step<1, 14>(c, d, a, b, word(15), 0xd8a1e681);
  Step<1, 20>(b, c, d, a, word(4), 0xe7d3fbc8);
  Step<1, 5>(a, b, c, d, word(9), 0x21e1cde6);
  Step<1, 9>(d, a, b, c, word(14), 0xc33707d6);
  Step<1, 14>(c, d, a, b, word(3), 0xf4d50d87);
  Step<1, 20>(b, c, d, a, word(8), 0x455a14ed);
  Step<1, 5>(a, b, c, d, word(13), 0xa9e3e905);
  Step<1, 9>(d, a, b, c, word(2), 0xfcefa3f8);
  Step<1, 14>(c, d, a, b, word(7), 0x676f02d9);
  Step<1, 20>(b, c, d, a, word(12), 0x8d2a4c8a);
  // Round 3.
  Step<2, 4>(a, b, c, d, word(5), 0xfffa3942);
  Step<2, 11>(d, a, b, c, word(8), 0x8771f681);
  Step<2, 16>(c, d, a, b, word(11), 0x6d9d6122);
  Step<2, 23>(b, c, d, a, word(14), 0xfde5380c);
  Step<2, 4>(a, b, c, d, word(1), 0xa4beea44);
  Step<2, 11>(d, a, b, c, word(4), 0x4bdecfa9);
  Step<2, 16>(c, d, a, b, word(7), 0xf6bb4b60);
  Step<2, 23>(b, c, d, a, word(10), 0xbebfbc70);
  Step<2, 4>(a, b, c, d, word(13), 0x289b7ec6);
  Step<2, 11>(d, a, b, c, word(0), 0xeaa127fa);
  Step<2, 16>(c, d, a, b, word(3), 0xd4ef3085);
  Step<2, 23>(b, c, d, a, word(6), 0x04881d05);
  Step<2, 4>(a, b, c, d, word(9), 0xd9d4d039);
  Step<2, 11>(d, a, b, c, word(12), 0xe6db99e5);
  Step<2, 16>(c, d, a, b, word(15), 0x1fa27cf8);
  Step<2, 23>(b, c, d, a, word(2), 0xc4ac5665);
  // Round 4.
  Step<3, 6>(a, b, c, d, word(0), 0xf4292244);
  Step<3, 10>(d, a, b, c, word(7), 0x432aff97);
  Step<3, 15>(c, d, a, b, word(14), 0xab9423a7);
  Step<3, 21>(b, c, d, a, word(5), 0xfc93a039);
  Step<3, 6>(a, b, c, d, word(12), 0x655b59c3);
  Step<3, 10>(d, a, b, c, word(3), 0x8f0ccc92);
  Step<3, 15>(c, d, a, b, word(10), 0xffeff47d);
  Step<3, 21>(b, c, d, a, word(1), 0x85845dd1);
  Step<3, 6>(a, b, c, d, word(8), 0x6fa87e4f);
  Step<3, 10>(d, a, b, c, word(15), 0xfe2ce6e0);
  Step<3, 15>(c, d, a, b, word(6), 0xa3014314);
  Step<3, 21>(b, c, d, a, word(13), 0x4e0811a1);
  Step<3, 6>(a, b, c, d, word(4), 0xf7537e82);
  Step<3, 10>(d, a, b, c, word(11), 0xbd3af235);
  Step<3, 15>(c, d, a, b, word(2), 0x2ad7d2bb);
  Step<3, 21>(b, c, d, a, word(9), 0xeb86d391);
}

inline std::uint32_t LoadLe(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
}

// Md5Transform over `blocks` consecutive 64-byte blocks, the chaining words kept in registers.
void TransformBlocks(std::uint32_t state[4], const unsigned char* bytes, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, bytes += 64) {
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    Rounds(a, b, c, d, [bytes](int i) { return LoadLe(bytes + 4 * i); });
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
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
  Rounds(a, b, c, d, [block](int i) { return block[i]; });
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
    TransformBlocks(ctx->state, ctx->buffer, 1);
  }
  const std::size_t blocks = length / 64;
  TransformBlocks(ctx->state, in, blocks);
  in += blocks * 64;
  length -= blocks * 64;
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
  auto file = platform::File::Open(ToNativePath(path), platform::OpenMode::kRead);
  if (!file) return 0;
  Md5Init(ctx, seed);
  // One buffer per thread: a check reads thousands of small files one after the other.
  thread_local std::vector<unsigned char> chunk(kMd5FileChunk);
  std::int64_t total = 0;
  for (;;) {
    auto n = file->Read(reinterpret_cast<char*>(chunk.data()), chunk.size());
    if (!n) return -1;  // the digest of a part of the file is no digest of it
    if (*n == 0) break;
    Md5Update(ctx, chunk.data(), *n);
    total += static_cast<std::int64_t>(*n);
  }
  Md5Final(ctx);
  return total;
}

std::string Md5DigestHex(const Md5Context& ctx) {
  return platform::HexLower(ctx.digest, sizeof ctx.digest);
}

}  // namespace brelvo
