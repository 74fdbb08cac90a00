/*
 * Captures up to 128 return addresses of the calling thread and turns them into text, with C++
 * names demangled where possible.
 */
#include "platform/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Turns "file(mangled+0x12) [0x...]" into "file(demangled+0x12) [0x...]" where possible.
std::string Demangle(const char* line) {
  std::string s(line);
  auto open = s.find('(');
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol name, such as "prog(+0x12)", is kept as it is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  // Names that are not mangled, such as "main", fail here and stay unchanged.
  if (status != 0 || !name) return s;
  return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

}  // namespace

std::string CurrentStack(size_t max_bytes) {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  // The array and its strings are one allocation, so freeing the array releases everything.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols ? Demangle(symbols.get()[i]) : std::string("?");
    out += '\n';
    if (out.size() >= max_bytes) break;
  }
  // The last line added may have passed the limit, so the text is cut to it.
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

}  // namespace platform
