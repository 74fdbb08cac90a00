// Independent pieces of work spread over a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace brelvo {

// Calls `work(i)` for every i below `count`, on the calling thread and up to `threads` - 1 more,
// each taking the next index; returns once all calls have returned (the threads are joined).
template <typename Work>
void ParallelFor(std::size_t count, unsigned threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(threads, count); ++t) helpers.emplace_back(run);
  run();
}

// How many files a check reads and hashes at once: one a hardware thread, 2 to 8.
inline unsigned DigestThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

}  // namespace brelvo
