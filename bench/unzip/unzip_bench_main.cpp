// Extracts two archives, one of many small files and one of a single large file, with CUnzipper
// and with Info-ZIP's unzip, and prints the time of each (best of a few runs).
//
//   unzip_bench [small-file-count] [large-file-MiB] [runs]
#include <minizip/zip.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/process.h"
#include "updater/update/unzipper.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Text-like content that compresses about as well as program files do.
std::string Content(size_t size, std::mt19937& rng) {
  // Words are at most 6 characters and a digit may follow, so the last pass can end at size + 6;
  // the 8 spare bytes of the reserve cover that without a reallocation, and the resize cuts the
  // surplus.
  static const char kWords[][8] = {"alpha ", "bravo ", "delta ", "echo ", "kilo ", "lima "};
  std::string s;
  s.reserve(size + 8);
  while (s.size() < size) {
    s += kWords[rng() % 6];
    if (rng() % 7 == 0) s += static_cast<char>('0' + rng() % 10);
  }
  s.resize(size);
  return s;
}

// The fixed seed gives the same contents on every run, so figures of separate runs compare.
// Returns false as soon as one entry cannot be written.
bool WriteZip(const fs::path& path, int count, size_t size) {
  std::mt19937 rng(42);
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    // Entry 250 becomes d2/f250.txt, which keeps a folder to 100 files. No entries are written for
    // the folders themselves, so the extractor has to create them.
    std::string name = count == 1
                           ? "large.bin"
                           : "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
    std::string data = Content(size, rng);
    zip_fileinfo zi{};
    // The month counts from 0, so this is noon on the first of January.
    zi.tmz_date = {0, 0, 12, 1, 0, 2024};
    if (zipOpenNewFileInZip64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, data.size() > 0xffffffffu) != ZIP_OK ||
        zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
        zipCloseFileInZip(zf) != ZIP_OK) {
      zipClose(zf, nullptr);
      return false;
    }
  }
  // Closing writes the central directory, without which the archive cannot be read, so its result
  // decides too.
  return zipClose(zf, nullptr) == ZIP_OK;
}

double TimeOurs(const fs::path& zip, const fs::path& out) {
  // Clearing the last run's output comes before the clock starts, so that deleting is not timed
  // and each run creates its files anew.
  fs::remove_all(out);
  auto start = Clock::now();
  brelvo::CUnzipper z(zip.string());
  for (bool more = z.FirstEntry(); more; more = z.NextEntry()) {
    if (!z.UnzipFile(out.string())) {
      std::fprintf(stderr, "extraction failed\n");
      std::exit(1);
    }
  }
  z.CloseZip();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives -1 when the program cannot be started. The time includes starting the process, which
// CUnzipper's side does not have.
double TimeInfoZip(const fs::path& zip, const fs::path& out) {
  fs::remove_all(out);
  platform::SpawnOptions opts;
  opts.program = "unzip";
  // -o overwrites without asking, so the child cannot stop at a prompt; -q drops the line per
  // file.
  opts.args = {"-q", "-o", zip.string(), "-d", out.string()};
  opts.out = platform::Stdio::kNull;
  auto start = Clock::now();
  auto child = platform::Spawn(opts);
  if (!child) {
    std::fprintf(stderr, "unzip not found: %s\n", child.error().message().c_str());
    return -1;
  }
  auto status = platform::Wait(child->pid);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!status || !status->Exited(0)) std::fprintf(stderr, "unzip failed\n");
  return ms;
}

// The two sides alternate within each run. A -1 from TimeInfoZip wins the minimum and stays, and
// the ratio is then printed as 0.00. Otherwise 300 ms against 600 ms gives 0.50: below 1,
// CUnzipper is faster.
void Run(const char* label, const fs::path& zip, const fs::path& work, int runs) {
  double ours = 1e18, theirs = 1e18;
  for (int i = 0; i < runs; ++i) {
    ours = std::min(ours, TimeOurs(zip, work / "ours"));
    theirs = std::min(theirs, TimeInfoZip(zip, work / "infozip"));
  }
  std::printf("%-28s CUnzipper %9.1f ms   unzip %9.1f ms   ratio %.2f\n", label, ours, theirs,
              theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int small_count = argc > 1 ? std::atoi(argv[1]) : 5000;
  int large_mib = argc > 2 ? std::atoi(argv[2]) : 200;
  int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  // The process id keeps two benchmarks running at once out of each other's folder.
  fs::path work = fs::temp_directory_path() / ("unzip_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path small = work / "small.zip", large = work / "large.zip";
  // The cast comes before the shift because 2048 << 20 would already overflow an int.
  if (!WriteZip(small, small_count, 2048) ||
      !WriteZip(large, 1, static_cast<size_t>(large_mib) << 20)) {
    std::fprintf(stderr, "cannot write the archives\n");
    return 1;
  }
  char label[64];
  std::snprintf(label, sizeof(label), "%d files of 2 KiB", small_count);
  Run(label, small, work, runs);
  std::snprintf(label, sizeof(label), "1 file of %d MiB", large_mib);
  Run(label, large, work, runs);
  fs::remove_all(work);
  return 0;
}
