// The text of a failed file operation, as the update's tasks log and report it.
#pragma once

#include <string>
#include <system_error>

namespace brelvo {

// "<what> <path>: <the error's message>", such as "cannot open /a/b: No such file or directory".
inline std::string Reason(const std::string& what, const std::string& path,
                          const std::error_code& err) {
  return what + " " + path + ": " + err.message();
}

}  // namespace brelvo
