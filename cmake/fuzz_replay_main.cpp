// Runs a fuzz target over every file of its seed folders, for builds without libFuzzer:
//   <target> DIR_OR_FILE...
// Each seed runs whole and cut short: at every length up to kEveryPrefix bytes, and at
// kSampledPrefixes lengths spread over the rest, so that large seeds stay quick to replay.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kEveryPrefix = 256;
constexpr size_t kSampledPrefixes = 128;

void Replay(const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t len = 0; len <= n && len <= kEveryPrefix; ++len) LLVMFuzzerTestOneInput(p, len);
  if (n <= kEveryPrefix) return;
  const size_t step = (n - kEveryPrefix) / kSampledPrefixes + 1;
  for (size_t len = kEveryPrefix + step; len < n; len += step) LLVMFuzzerTestOneInput(p, len);
  LLVMFuzzerTestOneInput(p, n);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  auto run = [&](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Replay(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    ++files;
  };
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) run(e.path());
      }
    } else {
      run(p);
    }
  }
  std::printf("replayed %d seeds and prefixes of each\n", files);
  return files > 0 ? 0 : 1;
}
