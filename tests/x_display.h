// A virtual X display (Xvfb) for whole-program tests of windows, and a user's input into it
// through xdotool: find a program's window, read its title, click inside it, type, press keys.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// The middle of a control of a dialog laid out in dialog units (a base unit of 6 x 13 pixels), in
// pixels from the window's top left corner: where a user clicks it.
int DialogMiddleX(int x, int width);
int DialogMiddleY(int y, int height);

class XDisplay {
 public:
  // Starts an X server of its own on a free display number; throws when it cannot.
  XDisplay();
  // Ends the server.
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // The value of DISPLAY for programs that use it (":N").
  const std::string& Name() const { return name_; }
  // Whether the server still runs, or how it ended; for the messages of failed tests.
  std::string ServerState();

  // A shown window of the process, waiting at most `limit` for one; none then.
  std::optional<std::string> WaitForWindow(pid_t pid, std::chrono::milliseconds limit) const;
  // Every shown window of the process at this moment (none when it has none).
  std::vector<std::string> Windows(pid_t pid) const;
  // The window's title (UTF-8).
  std::string Title(const std::string& window) const;

  // Input as a user gives it: the window gets the keyboard focus first. Points are in pixels
  // from the window's top left corner; keys are xdotool key names ("Return", "ctrl+a").
  bool Click(const std::string& window, int x, int y) const;
  bool Type(const std::string& window, const std::string& text) const;
  bool Key(const std::string& window, const std::string& key) const;

 private:
  // Runs xdotool on this display; its output when it ended with 0.
  std::optional<std::string> Xdotool(const std::vector<std::string>& args) const;
  bool Focus(const std::string& window) const;

  pid_t server_ = -1;
  bool ended_ = false;  // reaped by ServerState
  std::string name_;
};

}  // namespace corvane::testing
