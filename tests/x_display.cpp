/*
 * Runs a private Xvfb server for the lifetime of an XDisplay and plays a user on it by starting
 * one xdotool process per request. The constructor learns the display number from the server's
 * output, and Xdotool hands it to each call as DISPLAY. Searches parse the window ids it prints,
 * while input methods focus the window first and then send the event in a second call. Failed
 * calls come back as an empty optional, an empty string or false instead of an exception.
 */
#include "tests/x_display.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "tests/installed_folder.h"

namespace corvane::testing {

using namespace std::chrono_literals;

// A horizontal dialog unit is a quarter of the base width, and adding 2 before dividing by 4
// rounds to the nearest pixel. The second term is half the control's width. For x = 10 and width =
// 50 this gives 62 / 4 = 15 plus 302 / 8 = 37, so 52.
int DialogMiddleX(int x, int width) { return (x * 6 + 2) / 4 + (width * 6 + 2) / 8; }
// Vertical units are an eighth of the base height: y = 10 and height = 14 give 134 / 8 = 16 plus
// 186 / 16 = 11, so 27.
int DialogMiddleY(int y, int height) { return (y * 13 + 4) / 8 + (height * 13 + 4) / 16; }

XDisplay::XDisplay() {
  platform::SpawnOptions o;
  o.program = "Xvfb";
  // The server picks a free display and writes its number to standard output once it listens.
  // Without -noreset it resets whenever its last client disconnects, and a reset closes every
  // connection that has not finished its set-up: a program that connects just as an xdotool call
  // of the test ends then finds the display unreachable. The tests poll with xdotool all the
  // time, and under load a program's set-up easily spans such a moment.
  o.args = {"-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  o.in = o.err = platform::Stdio::kNull;
  o.out = platform::Stdio::kPipe;
  auto child = platform::Spawn(o);
  if (!child) throw std::runtime_error("cannot start Xvfb: " + child.error().message());
  server_ = child->pid;
  std::string number;
  char c;
  while (::read(child->stdout_fd, &c, 1) == 1 && c != '\n') number += c;
  child->ClosePipes();
  // The number is empty when the server closes its output before writing one. The destructor does
  // not run for a constructor that throws, so the child has to be killed and reaped here.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    platform::Kill(server_, platform::Signal::kKill);
    (void)platform::Wait(server_);
    throw std::runtime_error("Xvfb gave no display number");
  }
  name_ = ":" + number;
}

XDisplay::~XDisplay() {
  // Once ServerState has reaped the server, its pid may belong to another process and must not be
  // signalled.
  if (ended_) return;
  platform::Kill(server_, platform::Signal::kTerminate);
  if (auto end = platform::WaitFor(server_, 5s); !end || !end->has_value()) {
    platform::Kill(server_, platform::Signal::kKill);
    (void)platform::Wait(server_);
  }
}

// Asks without blocking. Seeing the end also reaps the process, so the exit code or signal is
// reported once and later calls only say that it has ended.
std::string XDisplay::ServerState() {
  if (ended_) return "the X server " + name_ + " has ended";
  auto end = platform::TryWait(server_);
  if (end && !end->has_value()) return "the X server " + name_ + " runs";
  ended_ = true;
  if (!end) return "the X server " + name_ + " cannot be waited for";
  return "the X server " + name_ + " ended " +
         ((*end)->signaled ? "by signal " + std::to_string((*end)->signal)
                           : "with " + std::to_string((*end)->code));
}

std::optional<std::string> XDisplay::Xdotool(const std::vector<std::string>& args) const {
  platform::SpawnOptions o;
  o.program = "xdotool";
  o.args = args;
  o.env = {{"DISPLAY", name_}};
  o.in = o.err = platform::Stdio::kNull;
  o.out = platform::Stdio::kPipe;
  auto child = platform::Spawn(o);
  if (!child) return std::nullopt;
  // A call that waits for something that never comes (a focus that is not given) is ended.
  const pid_t pid = child->pid;
  // Killing xdotool closes its end of the pipe, which releases the blocking read below. The short
  // sleeps let the thread notice a stop request within about 10 ms, since the jthread's destructor
  // joins it.
  std::jthread watchdog([pid](std::stop_token stop) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    if (!stop.stop_requested()) platform::Kill(pid, platform::Signal::kKill);
  });
  // Output is drained before the wait, because a child blocked on a full pipe would never exit.
  std::string out = ReadFd(child->stdout_fd);
  child->ClosePipes();
  auto status = platform::Wait(pid);
  watchdog.request_stop();
  if (!status || !status->Exited(0)) return std::nullopt;
  return out;
}

// Searches at least once, even with a limit of zero. The limit is checked only between searches,
// so a slow xdotool call can overrun it.
std::optional<std::string> XDisplay::WaitForWindow(pid_t pid,
                                                   std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (auto found = Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)})) {
      const std::string first = found->substr(0, found->find('\n'));
      if (!first.empty()) return first;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

std::vector<std::string> XDisplay::Windows(pid_t pid) const {
  std::vector<std::string> windows;
  const std::string found =
      Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).value_or("");
  // Splits the output into lines, skipping empty ones and accepting a last line without a newline:
  // "12\n34\n" yields "12" and "34".
  for (std::size_t at = 0, end; at < found.size(); at = end + 1) {
    end = found.find('\n', at);
    if (end == std::string::npos) end = found.size();
    if (end > at) windows.push_back(found.substr(at, end - at));
  }
  return windows;
}

// An empty result means either an untitled window or a failed call.
std::string XDisplay::Title(const std::string& window) const {
  std::string title = Xdotool({"getwindowname", window}).value_or("");
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

bool XDisplay::Focus(const std::string& window) const {
  return Xdotool({"windowfocus", "--sync", window}).has_value();
}

// The move and the click share one xdotool call, so no other process start comes between them.
bool XDisplay::Click(const std::string& window, int x, int y) const {
  return Focus(window) && Xdotool({"mousemove", "--window", window, std::to_string(x),
                                   std::to_string(y), "click", "1"})
                              .has_value();
}

bool XDisplay::Type(const std::string& window, const std::string& text) const {
  return Focus(window) && Xdotool({"type", "--delay", "20", text}).has_value();
}

bool XDisplay::Key(const std::string& window, const std::string& key) const {
  return Focus(window) && Xdotool({"key", key}).has_value();
}

}  // namespace corvane::testing
