// The listener registry of one engine, by target id, event name and listener id, and the
// object-id counter that every object of the engine shares.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "bridge/event.h"
#include "bridge/tasks.h"

namespace bridge {

class Dispatcher {
 public:
  Dispatcher() = default;
  // Joins the dispatch tasks that still run.
  ~Dispatcher() { tasks_.Join(); }

  // Stores `l` for (target, name) under a new listener id.
  void addListener(const std::string& target, const std::string& name, Listener l);
  // Removes one entry; missing levels are no error.
  void delListener(const std::string& target, const std::string& name, uint64_t id);
  // A copy of the entries registered for exactly (target, name).
  std::map<uint64_t, Listener> listeners(const std::string& target, const std::string& name);
  // Runs the listeners of the event's (targetID, name) on a task of its own, one after another,
  // each with its own copy of the event; returns at once. A listener that returns true is removed.
  void dispatch(const Event& e);
  // Joins every dispatch task; for the owner's teardown (never from a listener).
  void Join() { tasks_.Join(); }

 private:
  std::mutex m_;
  uint64_t id_ = 0;                                                               // guarded by m_
  std::map<std::string, std::map<std::string, std::map<uint64_t, Listener>>> l_;  // guarded by m_
  TaskSet tasks_;
};

// Hands out object ids "1", "2", ... in order; safe from any task.
class Identifier {
 public:
  std::string New() {
    std::lock_guard lk(m_);
    return std::to_string(++i_);
  }

 private:
  std::mutex m_;
  int64_t i_ = 0;  // guarded by m_
};

}  // namespace bridge
