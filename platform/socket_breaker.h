// A hold on a connected socket that another thread may break, to end the reads and writes that
// wait on it now. The hold keeps a descriptor of its own, so it always reaches the socket it was
// given, also after the socket's owner closed its descriptor and the number went to another file.
#pragma once

namespace platform {

class SocketBreaker {
 public:
  // Holds nothing.
  SocketBreaker() = default;
  // Holds the socket behind `fd`; holds nothing when `fd` is not an open descriptor.
  explicit SocketBreaker(int fd);
  SocketBreaker(SocketBreaker&& o) noexcept;
  SocketBreaker& operator=(SocketBreaker&& o) noexcept;
  SocketBreaker(const SocketBreaker&) = delete;
  SocketBreaker& operator=(const SocketBreaker&) = delete;
  ~SocketBreaker();

  bool holds() const { return fd_ >= 0; }

  // Shuts the socket down both ways: a read of it, waiting now on any thread or to come, ends as
  // at the end of the stream, and a write fails. Nothing when nothing is held.
  void Break() const;

 private:
  int fd_ = -1;
};

}  // namespace platform
