// Following update selector files: each downloaded "updatefile.xml" is read as a selector first
// (CUpdateInfo::ReadUpdateSelector); a location it names is downloaded in its place and read
// again. This chain is bounded so that selectors naming each other can't keep the check busy.
#pragma once

#include <string>
#include <vector>

namespace brelvo {

// The locations a version check has fetched its description from. One per check, owned by the
// version check task.
class CUpdateSelectorChain {
 public:
  // Most selector redirections one check follows.
  static constexpr int kMaxRedirections = 8;

  // A chain that starts at the configured location.
  explicit CUpdateSelectorChain(std::string first_location);

  // Records that a selector named `location`. False when that location was fetched before in
  // this chain (a loop) or the chain already holds kMaxRedirections redirections; a line is
  // logged and the check ends with the error of an unreadable description.
  bool Follow(const std::string& location);

  // Number of redirections followed.
  int GetRedirections() const { return static_cast<int>(visited_.size()) - 1; }

 private:
  std::vector<std::string> visited_;
};

}  // namespace brelvo
