// The displays that the runtime reports, kept in a pool that later reports update in place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/event.h"

namespace bridge {

struct Position {
  int64_t X = 0, Y = 0;
};
struct Size {
  int64_t Height = 0, Width = 0;
};
struct Rectangle {
  bridge::Position Position;
  bridge::Size Size;
};

class DisplayPool;

// One display. Its record follows later reports of the same id; reads are consistent.
class Display {
 public:
  Display(DisplayPool* pool, DisplayOptions o, bool primary)
      : pool_(pool), o_(std::move(o)), primary_(primary) {}
  Rectangle Bounds() const;
  int64_t ID() const;
  bool IsPrimary() const;
  // True only for touchSupport exactly "available".
  bool IsTouchAvailable() const;
  int64_t Rotation() const;
  double ScaleFactor() const;
  bridge::Size Size() const;
  Rectangle WorkArea() const;
  bridge::Size WorkAreaSize() const;

 private:
  friend class DisplayPool;
  DisplayPool* pool_;
  DisplayOptions o_;  // guarded by the pool's lock
  bool primary_;      // guarded by the pool's lock
};

class DisplayPool {
 public:
  // All displays, in no fixed order.
  std::vector<std::shared_ptr<Display>> all() const;
  // The primary display; when none is marked, any one; none when empty.
  std::shared_ptr<Display> primary() const;
  // Brings the pool in line with a report: known ids are updated in place, new ones added, the
  // others removed. Displays without an id are skipped.
  void update(const EventDisplays& d);

 private:
  friend class Display;
  mutable std::mutex mu_;
  std::map<int64_t, std::shared_ptr<Display>> displays_;  // guarded by mu_
};

}  // namespace bridge
