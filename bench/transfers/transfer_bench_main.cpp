// The updater's transfers beside the tools a person would use for the same job:
//   a download of one large file from nginx on loopback through CInternet, beside curl;
//   a copy of a folder of many small files through CCopyFolder, beside cp -a.
//
//   transfer_bench [download-MiB] [small-file-count] [runs]   both, in turns, best and median
//   transfer_bench serve <folder>           nginx for the folder; prints its address, runs to EOF
//   transfer_bench make <folder> <MiB> <count>   writes big.bin and small/ into the folder
//   transfer_bench download <url> <file>    one download through CInternet
//   transfer_bench copy <folder> <to>       one folder copy through CCopyFolder
// The single modes let an outside timer measure whole processes of both sides.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/update-peers/peers.h"
#include "updater/core/message_thread.h"
#include "updater/core/thread_messages.h"
#include "updater/update/copy_folder.h"
#include "updater/update/internet.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Receives the workers' messages and tells when the job has ended.
class Owner : public brelvo::MessageThread {
 public:
  Owner() { Start(); }
  ~Owner() override {
    PostQuit();
    Wait();
  }
  // True when the job completed without an error.
  bool WaitDone() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    done_ = false;
    bool ok = !failed_;
    failed_ = false;
    return ok;
  }

 protected:
  void OnMessage(const brelvo::ThreadMessage& m) override {
    std::lock_guard lock(mu_);
    if (m.message == brelvo::WMU_ERROR) failed_ = true;
    if (m.message == brelvo::WMU_WORKER_COMPLETE) done_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;    // guarded by mu_
  bool failed_ = false;  // guarded by mu_
};

void MakeFiles(const fs::path& dir, int mib, int count) {
  fs::create_directories(dir / "small");
  {
    std::ofstream big(dir / "big.bin", std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    unsigned x = 1;
    for (int m = 0; m < mib; ++m) {
      for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  for (int i = 0; i < count; ++i) {
    fs::path folder = dir / "small" / ("d" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream f(folder / ("f" + std::to_string(i) + ".dat"), std::ios::binary);
    f << std::string(512 + (i * 37) % 3584, static_cast<char>('a' + i % 26));
  }
}

bool Download(Owner& owner, const std::string& url, const std::string& file) {
  brelvo::CInternet& internet = brelvo::CInternet::GetInstance();
  internet.SetOwner(owner.ThreadId());
  internet.SetTimeout(10000);
  if (!internet.DownloadFile(url, file, false)) return false;
  return owner.WaitDone();
}

bool CopyFolder(Owner& owner, const std::string& from, const std::string& to) {
  brelvo::CCopyFolder copy;
  copy.SetOwner(owner.ThreadId());
  copy.Start();
  copy.StartFolderCopy(from, to, false);
  return owner.WaitDone();
}

double Run(const std::string& program, std::vector<std::string> args) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.out = platform::Stdio::kNull;
  auto start = Clock::now();
  auto child = platform::Spawn(o);
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), child.error().message().c_str());
    return -1;
  }
  auto status = platform::Wait(child->pid);
  if (!status || !status->Exited(0)) std::fprintf(stderr, "%s failed\n", program.c_str());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename F>
double Time(F f) {
  auto start = Clock::now();
  if (!f()) std::fprintf(stderr, "the updater's side failed\n");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Report(const char* label, std::vector<double> ours, std::vector<double> theirs,
            const char* peer) {
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  double om = ours[ours.size() / 2], tm = theirs[theirs.size() / 2];
  std::printf(
      "%-34s updater best %8.1f median %8.1f ms | %-6s best %8.1f median %8.1f ms | "
      "speed %.2f of %s (median)\n",
      label, ours.front(), om, peer, theirs.front(), tm, tm / om, peer);
}

int Bench(int mib, int count, int runs) {
  updatepeers::TempFolder work("transfer-bench");
  MakeFiles(work.path(), mib, count);
  updatepeers::NginxPeer nginx({work.path().string()});
  const std::string url = nginx.Base() + "/big.bin";
  Owner owner;
  std::vector<double> ours, curl, copy, cp;
  for (int i = 0; i < runs; ++i) {
    fs::remove(work / "ours.bin");
    fs::remove(work / "curl.bin");
    ours.push_back(Time([&] { return Download(owner, url, work / "ours.bin"); }));
    curl.push_back(Run("curl", {"-s", "-o", work / "curl.bin", url}));
    fs::remove_all(work / "copy");
    fs::remove_all(work / "cp");
    copy.push_back(Time([&] { return CopyFolder(owner, work / "small", work / "copy"); }));
    cp.push_back(Run("cp", {"-a", work / "small", work / "cp"}));
  }
  if (fs::file_size(work.path() / "ours.bin") != fs::file_size(work.path() / "big.bin")) {
    std::fprintf(stderr, "the download is incomplete\n");
    return 1;
  }
  char label[64];
  std::snprintf(label, sizeof label, "download %d MiB over HTTP", mib);
  Report(label, ours, curl, "curl");
  std::snprintf(label, sizeof label, "folder copy of %d small files", count);
  Report(label, copy, cp, "cp -a");
  brelvo::CInternet::GetInstance().Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (!a.empty() && a[0] == "serve" && a.size() == 2) {
    updatepeers::NginxPeer nginx({fs::absolute(a[1]).string()});
    std::printf("%s\n", nginx.Base().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (!a.empty() && a[0] == "make" && a.size() == 4) {
    MakeFiles(a[1], std::atoi(a[2].c_str()), std::atoi(a[3].c_str()));
    return 0;
  }
  if (!a.empty() && (a[0] == "download" || a[0] == "copy") && a.size() == 3) {
    Owner owner;
    if (a[0] == "copy") return CopyFolder(owner, a[1], a[2]) ? 0 : 1;
    bool ok = Download(owner, a[1], a[2]);
    brelvo::CInternet::GetInstance().Stop();
    return ok ? 0 : 1;
  }
  int mib = a.size() > 0 ? std::atoi(a[0].c_str()) : 200;
  int count = a.size() > 1 ? std::atoi(a[1].c_str()) : 10000;
  int runs = a.size() > 2 ? std::atoi(a[2].c_str()) : 5;
  if (mib <= 0 || count <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: see the head of transfer_bench_main.cpp\n");
    return 2;
  }
  return Bench(mib, count, runs);
}
