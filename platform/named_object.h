// Named kernel objects of one login session: a mutex whose existence is the guard, and a
// manual-reset event that another process of the session can set.
//
// Both are abstract Unix sockets named after the object, the user id and the login session
// (XDG_SESSION_ID when set, else the kernel's session id of the process); they vanish when the
// owning process ends, like their Windows counterparts.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

// The session-scoped socket name of the object `name`.
std::string SessionObjectName(const std::string& name);

// A held named mutex. The name stays taken until the object is destroyed or the process ends.
class NamedMutex {
 public:
  // Takes the name. Fails with std::errc::file_exists when another process holds it, with the
  // socket's error otherwise.
  static std::expected<std::unique_ptr<NamedMutex>, std::error_code> Create(
      const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  int fd_;
};

// A manual-reset event owned by its creator: it starts not set and, once set, stays set.
class NamedEvent {
 public:
  // Creates the event, not set. Fails with std::errc::address_in_use when another process owns
  // an event of that name, with the socket's error otherwise.
  static std::expected<std::unique_ptr<NamedEvent>, std::error_code> Create(
      const std::string& name);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Waits at most `limit` for the event to be set; true when it is (also when it was set before).
  // Fails with the socket's error when the wait itself fails. Called from one task at a time.
  std::expected<bool, std::error_code> Wait(std::chrono::milliseconds limit);

  // Sets the event of `name` owned by another process (or this one). Fails with
  // std::errc::connection_refused (or no_such_file_or_directory) when no process owns it: the
  // event cannot be opened.
  static std::error_code Set(const std::string& name);

 private:
  explicit NamedEvent(int fd) : fd_(fd) {}
  bool DrainOne(int conn);
  int fd_;
  bool set_ = false;
};

}  // namespace platform
