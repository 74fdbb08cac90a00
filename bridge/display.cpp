/*
 * Turns the optional fields of display reports into plain values and keeps the pool in step with
 * those reports. A Display reads its record under the lock of its pool, so a reader never sees
 * half an update, and its getters must not be called once the pool is gone.
 */
#include "bridge/display.h"

#include <set>

namespace bridge {
namespace {
Rectangle Rect(const std::optional<RectangleOptions>& r) {
  Rectangle out;
  if (r)
    out = Rectangle{{r->x.value_or(0), r->y.value_or(0)},
                    {r->height.value_or(0), r->width.value_or(0)}};
  return out;
}
bridge::Size Sz(const std::optional<SizeOptions>& s) {
  return s ? bridge::Size{s->height.value_or(0), s->width.value_or(0)} : bridge::Size{};
}
}  // namespace

// The lock is not recursive: pool code that holds mu_ must read o_ and primary_ directly, not
// through these getters.
#define LOCKED std::lock_guard lk(pool_->mu_)
Rectangle Display::Bounds() const {
  LOCKED;
  return Rect(o_.bounds);
}
int64_t Display::ID() const {
  LOCKED;
  return o_.id.value_or(0);
}
bool Display::IsPrimary() const {
  LOCKED;
  return primary_;
}
bool Display::IsTouchAvailable() const {
  LOCKED;
  return o_.touchSupport.value_or("") == "available";
}
int64_t Display::Rotation() const {
  LOCKED;
  return o_.rotation.value_or(0);
}
double Display::ScaleFactor() const {
  LOCKED;
  return o_.scaleFactor.value_or(0);
}
bridge::Size Display::Size() const {
  LOCKED;
  return Sz(o_.size);
}
Rectangle Display::WorkArea() const {
  LOCKED;
  return Rect(o_.workArea);
}
bridge::Size Display::WorkAreaSize() const {
  LOCKED;
  return Sz(o_.workAreaSize);
}
#undef LOCKED

std::vector<std::shared_ptr<Display>> DisplayPool::all() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<Display>> out;
  for (auto& [id, d] : displays_) out.push_back(d);
  return out;
}

std::shared_ptr<Display> DisplayPool::primary() const {
  std::lock_guard lk(mu_);
  std::shared_ptr<Display> last;
  for (auto& [id, d] : displays_) {
    if (d->primary_) return d;
    // With none marked, this ends at the highest id.
    last = d;
  }
  return last;
}

void DisplayPool::update(const EventDisplays& d) {
  std::lock_guard lk(mu_);
  std::set<int64_t> ids;
  // A report without a primary, or whose primary has no id, leaves every display in it unmarked.
  std::optional<int64_t> primary = d.primary ? d.primary->id : std::nullopt;
  for (const auto& o : d.all) {
    if (!o.id) continue;
    ids.insert(*o.id);
    bool isPrimary = primary && *primary == *o.id;
    auto it = displays_.find(*o.id);
    if (it != displays_.end()) {
      it->second->primary_ = isPrimary;
      it->second->o_ = o;
    } else {
      displays_[*o.id] = std::make_shared<Display>(this, o, isPrimary);
    }
  }
  // With 1 and 2 held and a report of 2 alone, 1 goes; whoever still holds it keeps its last
  // record.
  std::erase_if(displays_, [&](const auto& kv) { return !ids.contains(kv.first); });
}

}  // namespace bridge
