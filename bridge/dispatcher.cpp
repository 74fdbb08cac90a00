/*
 * Keeps the listeners in nested maps under one lock and calls them outside it, from the copy that
 * listeners() returns. A listener may therefore add or remove entries without deadlock, but one
 * removed meanwhile can still run from that copy.
 */
#include "bridge/dispatcher.h"

namespace bridge {

void Dispatcher::addListener(const std::string& target, const std::string& name, Listener l) {
  std::lock_guard lk(m_);
  // Ids rise across all targets and names, so map order is registration order.
  l_[target][name][++id_] = std::move(l);
}

void Dispatcher::delListener(const std::string& target, const std::string& name, uint64_t id) {
  std::lock_guard lk(m_);
  auto t = l_.find(target);
  if (t == l_.end()) return;
  auto n = t->second.find(name);
  if (n == t->second.end()) return;
  n->second.erase(id);
}

std::map<uint64_t, Listener> Dispatcher::listeners(const std::string& target,
                                                   const std::string& name) {
  std::lock_guard lk(m_);
  auto t = l_.find(target);
  if (t == l_.end()) return {};
  auto n = t->second.find(name);
  if (n == t->second.end()) return {};
  return n->second;
}

void Dispatcher::dispatch(const Event& e) {
  tasks_.Go([this, e] {
    for (auto& [id, l] : listeners(e.targetID, e.name)) {
      if (l(e)) delListener(e.targetID, e.name, id);
    }
  });
}

}  // namespace bridge
