// Progress of one item of a copy or transfer worker in weight units: the units are
// weight x percent / 100, and a value is reported only when it changes.
#pragma once

#include <cstdint>

namespace brelvo {

class WorkerProgress {
 public:
  // Starts an item of the given weight (SizeToProgressWeight of its size); nothing reported yet.
  void Start(int weight) {
    weight_ = weight;
    last_units_ = 0;
  }
  int Weight() const { return weight_; }

  // The units for `done` of `total` bytes (0 while the total is unknown or 0). True, with
  // `*units` set, when they differ from the units last reported; an item of weight 0 never
  // reports.
  bool Take(std::int64_t done, std::int64_t total, int* units);

 private:
  int weight_ = 0;
  int last_units_ = 0;
};

}  // namespace brelvo
