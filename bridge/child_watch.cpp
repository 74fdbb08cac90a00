/*
 * Runs one event loop per child, on the calling thread, until nothing is left to wait for. Pipe
 * reads, the child's end and the stop request all become handlers on that loop, so the watch needs
 * no lock; other threads just post to it. Ended is the way out: it records the status, kills the
 * group, then drains and closes the pipes, and with no work pending the loop returns.
 */
#include "bridge/child_watch.h"

#include <array>
#include <memory>
#include <thread>

#include "pkg/base/asio/asio.h"

namespace bridge {

namespace {

using Descriptor = asio::posix::stream_descriptor;

// Everything of one watch; shared with the stop hook, which may run on another thread late.
struct Watch {
  // Declared first so that it is destroyed last, after the timer and descriptors bound to it.
  asio::io_context io{1};
  asio::steady_timer grace_timer{io};
  std::optional<Descriptor> exit_fd;
  std::array<std::optional<Descriptor>, 2> pipes;
  std::array<LineLogger*, 2> loggers{};
  // One buffer per pipe, because a read on each can be pending at the same time.
  std::array<std::array<char, 4096>, 2> bufs{};
  std::optional<platform::ExitStatus> status;
  bool ended = false;
  int pid = 0;

  void Pump(size_t i) {
    if (!pipes[i]) return;
    pipes[i]->async_read_some(asio::buffer(bufs[i]),
                              [this, i](const boost::system::error_code& ec, size_t n) {
                                // Bytes are logged before the error is looked at. End of file also
                                // arrives as an error and closes this pipe alone; the other goes
                                // on.
                                if (n > 0) loggers[i]->Write(std::string_view(bufs[i].data(), n));
                                if (ec) return Close(i);
                                Pump(i);
                              });
  }
  void Close(size_t i) {
    if (!pipes[i]) return;
    boost::system::error_code ignored;
    pipes[i]->close(ignored);
    pipes[i].reset();
  }
  // The child has ended: reap it, end what is left of its group, take what its pipes hold and
  // stop reading them (a grandchild may keep them open).
  void Ended(std::optional<platform::ExitStatus> s) {
    if (ended) return;
    ended = true;
    status = s;
    platform::KillGroup(pid, platform::Signal::kKill);
    grace_timer.cancel();
    if (exit_fd) {
      boost::system::error_code ignored;
      exit_fd->close(ignored);
    }
    for (size_t i = 0; i < pipes.size(); ++i) {
      if (!pipes[i]) continue;
      boost::system::error_code ec;
      // Without this, the drain would block on an empty pipe that a grandchild still holds open;
      // now it gets an error and leaves the loop.
      pipes[i]->non_blocking(true, ec);
      for (;;) {
        size_t n = pipes[i]->read_some(asio::buffer(bufs[i]), ec);
        if (n > 0) loggers[i]->Write(std::string_view(bufs[i].data(), n));
        if (ec || n == 0) break;
      }
      Close(i);
    }
  }
  void Stop(std::chrono::milliseconds grace) {
    if (ended) return;
    platform::KillGroup(pid, platform::Signal::kTerminate);
    grace_timer.expires_after(grace);
    grace_timer.async_wait([this](const boost::system::error_code& ec) {
      // Cancelling cannot recall a handler that is already queued, so `ended` is checked as well.
      if (!ec && !ended) platform::KillGroup(pid, platform::Signal::kKill);
    });
  }
};

}  // namespace

std::optional<platform::ExitStatus> WatchChild(const pos::Context& stop, int pid, int out_fd,
                                               int err_fd, LineLogger& out, LineLogger& err,
                                               std::chrono::milliseconds grace) {
  auto w = std::make_shared<Watch>();
  w->pid = pid;
  w->loggers = {&out, &err};
  int fds[2] = {out_fd, err_fd};
  for (size_t i = 0; i < 2; ++i) {
    // The descriptor owns the fd from here on and closes it. A negative fd leaves the slot empty,
    // and Pump then does nothing.
    if (fds[i] >= 0) w->pipes[i].emplace(w->io, fds[i]);
    w->Pump(i);
  }
  std::thread waiter;  // only where the system gives no exit descriptor
  if (auto fd = platform::ExitDescriptor(pid)) {
    w->exit_fd.emplace(w->io, *fd);
    w->exit_fd->async_wait(Descriptor::wait_read, [w](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      auto s = platform::Wait(w->pid);
      w->Ended(s ? std::optional(*s) : std::nullopt);
    });
  } else {
    // Keeps run() from returning when the child closes both pipes but lives on. The guard moves
    // into the posted handler and goes away with it.
    auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
        w->io.get_executor());
    waiter = std::thread([w, guard]() mutable {
      auto s = platform::Wait(w->pid);
      asio::post(w->io, [w, s, guard = std::move(guard)] {
        w->Ended(s ? std::optional(*s) : std::nullopt);
      });
    });
  }
  uint64_t hook = stop.OnDone([w, grace] {
    // A stop may come after run() has returned, and its handler then stays queued. A strong
    // pointer there would make the loop own itself and never be freed.
    asio::post(w->io, [weak = std::weak_ptr<Watch>(w), grace] {
      if (auto self = weak.lock()) self->Stop(grace);
    });
  });
  w->io.run();
  stop.RemoveOnDone(hook);
  if (waiter.joinable()) waiter.join();
  return w->status;
}

}  // namespace bridge
