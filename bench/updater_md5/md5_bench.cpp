// Md5File against OpenSSL's MD5 of the same file, read the same way (kMd5FileChunk-byte chunks,
// unbuffered stdio).
// Run: build/dev/bench/updater_md5/updater_md5_bench [--benchmark_...]
// The file size comes from BRELVO_MD5_BENCH_MIB (default 256).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "updater/core/md5.h"

namespace {

// The static is initialised by the first call, so both benchmarks hash one file that is written
// once. The stream is closed when the lambda returns, before anyone opens the path to read.
const std::string& BenchFile() {
  static const std::string path = [] {
    const char* mib_env = std::getenv("BRELVO_MD5_BENCH_MIB");
    const std::size_t mib = mib_env ? std::strtoul(mib_env, nullptr, 10) : 256;
    const std::string p =
        (std::filesystem::temp_directory_path() / "brelvo_md5_bench.bin").string();
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    // 131,072 words of 8 bytes each make 1,048,576 bytes.
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t i = 0; i < mib; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
    return p;
  }();
  return path;
}

void BM_Md5File(benchmark::State& state) {
  // Fetched ahead of the loop, so that writing the file is not timed.
  const std::string& path = BenchFile();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    brelvo::Md5Context ctx;
    bytes = brelvo::Md5File(path, 0, &ctx);
    benchmark::DoNotOptimize(ctx.digest);
  }
  state.SetBytesProcessed(bytes * state.iterations());
}

void BM_OpenSslMd5File(benchmark::State& state) {
  const std::string& path = BenchFile();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Must come before the first read. Without a stdio buffer, no extra copy is charged to
    // OpenSSL's side.
    std::setvbuf(f, nullptr, _IONBF, 0);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    std::vector<unsigned char> chunk(brelvo::kMd5FileChunk);
    // Reset on each pass, because the total below multiplies one pass by the iterations: 256 MiB
    // over 4 iterations is 1 GiB.
    bytes = 0;
    // The last chunk may be short, so n bytes are hashed, not the chunk's size.
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
      EVP_DigestUpdate(md, chunk.data(), n);
      bytes += static_cast<std::int64_t>(n);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md, out, &len);
    EVP_MD_CTX_free(md);
    std::fclose(f);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(bytes * state.iterations());
}

// At least two seconds of measuring gives a slow, large file more than a pass or two to average.
BENCHMARK(BM_Md5File)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenSslMd5File)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
