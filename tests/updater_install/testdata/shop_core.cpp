// A library of the application: a block of read-only data of a size fixed by the build
// (CORE_SMALL, CORE_MIDDLE, CORE_LARGE) and a function that reads every byte of it.
#include <array>
#include <cstddef>

namespace {

#if defined(CORE_SMALL)
constexpr std::size_t kBytes = 16 * 1024;
constexpr unsigned kSeed = 3;
#elif defined(CORE_MIDDLE)
constexpr std::size_t kBytes = 256 * 1024;
constexpr unsigned kSeed = 5;
#else
constexpr std::size_t kBytes = 1024 * 1024;
constexpr unsigned kSeed = 7;
#endif

constexpr std::array<unsigned char, kBytes> Make() {
  std::array<unsigned char, kBytes> bytes{};
  for (std::size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<unsigned char>((i * kSeed) >> 3);
  return bytes;
}

const std::array<unsigned char, kBytes> kData = Make();

}  // namespace

// The sum of all data bytes, read from the mapped file on every call.
extern "C" unsigned long ShopCoreSum() {
  const volatile unsigned char* p = kData.data();
  unsigned long sum = 0;
  for (std::size_t i = 0; i < kBytes; ++i) sum += p[i];
  return sum;
}
