#include "platform/fault_injection.h"

#if CORVANE_FAULT_SEAM

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

struct Seam {
  std::vector<std::string> roots;  // without a final "/"
  long at = 0;                     // 0: no call fails
  std::string call;                // only calls of this name count, when not empty
  std::string part;                // only paths that hold this count, when not empty
  int error = EIO;
  bool kill = false;
  std::string pause;  // the file whose making lets a paused call go on; empty: no pause
  int trace = -1;
  std::atomic<long> counted{0};
};

int ErrorNamed(const std::string& name) {
  static constexpr struct {
    const char* name;
    int value;
  } kNames[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EROFS", EROFS},   {"EDQUOT", EDQUOT},
                {"EACCES", EACCES}, {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EEXIST", EEXIST}};
  for (const auto& n : kNames) {
    if (name == n.name) return n.value;
  }
  return EIO;
}

// Every seam made, kept to the process's very end for calls that may still use one (after a
// reload, or on a thread that outlives the statics).
std::mutex seams_mu;
auto* const seams = new std::vector<std::unique_ptr<Seam>>;  // guarded by seams_mu

Seam* MakeSeam() {
  const char* roots = std::getenv("CORVANE_FAULT_ROOTS");
  if (roots == nullptr || *roots == '\0') return nullptr;
  Seam* seam;
  {
    std::lock_guard lock(seams_mu);
    seam = seams->emplace_back(std::make_unique<Seam>()).get();
  }
  std::string all = roots;
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string root = all.substr(start, end - start);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!root.empty()) seam->roots.push_back(root);
    start = end + 1;
  }
  if (const char* at = std::getenv("CORVANE_FAULT_AT")) seam->at = std::strtol(at, nullptr, 10);
  if (const char* call = std::getenv("CORVANE_FAULT_CALL")) seam->call = call;
  if (const char* part = std::getenv("CORVANE_FAULT_PATH")) seam->part = part;
  if (const char* error = std::getenv("CORVANE_FAULT_ERROR")) {
    seam->kill = std::strcmp(error, "SIGKILL") == 0;
    if (const char* pause = std::getenv("CORVANE_FAULT_PAUSE");
        std::strcmp(error, "PAUSE") == 0 && pause != nullptr) {
      seam->pause = pause;
    }
    seam->error = ErrorNamed(error);
  }
  if (const char* trace = std::getenv("CORVANE_FAULT_TRACE"); trace != nullptr && *trace) {
    seam->trace = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  return seam;
}

bool Below(const std::vector<std::string>& roots, std::string_view path) {
  for (const std::string& root : roots) {
    if (path.starts_with(root) &&
        (path.size() == root.size() || path[root.size()] == '/' || root == "/")) {
      return true;
    }
  }
  return false;
}

// Made at the first call; a reload leaves the old one to calls that are under way.
std::atomic<Seam*>& TheSeam() {
  static std::atomic<Seam*> seam{MakeSeam()};
  return seam;
}

}  // namespace

void ReloadFaultInjectionForTests() { TheSeam().store(MakeSeam()); }

std::error_code InjectedFault(const char* call, std::string_view path) {
  Seam* const seam = TheSeam().load(std::memory_order_relaxed);
  if (seam == nullptr || !Below(seam->roots, path)) return {};
  if (seam->call.empty() ? std::string_view(call).starts_with("background ") : seam->call != call) {
    return {};
  }
  if (!seam->part.empty() && path.find(seam->part) == std::string_view::npos) return {};
  const long n = seam->counted.fetch_add(1) + 1;
  if (seam->trace >= 0) {
    std::string line = std::to_string(n) + '\t' + call + '\t' + std::string(path) + '\n';
    (void)!::write(seam->trace, line.data(), line.size());
  }
  if (n != seam->at) return {};
  if (seam->kill) ::raise(SIGKILL);
  if (!seam->pause.empty()) {
    const std::string reached = seam->pause + ".reached";
    ::close(::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    for (int i = 0; i < 60000 && ::access(seam->pause.c_str(), F_OK) != 0; ++i) ::usleep(1000);
    return {};
  }
  return {seam->error, std::generic_category()};
}

}  // namespace platform

#endif  // CORVANE_FAULT_SEAM
