/*
 * Matches command-line words against the defined boolean flags and writes each value straight into
 * the caller's variable. Flags must be defined before parsing, and the variables must outlive it.
 * Words are handled from left to right, so flags set before a bad word keep their new values. Help
 * and error outcomes carry the usage text, which is built from a sorted copy of the definitions.
 */
#include "cmd/pos/flags.h"

#include <fmt/format.h>

#include <algorithm>

namespace pos::cmd {

namespace {

// Accepts exact spellings, so "tRUE" and the empty value of "-w=" fail and leave `*out` untouched.
bool ParseBool(const std::string& v, bool* out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return *out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return *out = false, true;
  }
  return false;
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void FlagSet::Bool(const std::string& name, bool* target, const std::string& usage) {
  flags_.push_back({name, usage, target});
}

std::string FlagSet::Usage() const {
  std::vector<Flag> sorted = flags_;
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag& a, const Flag& b) { return a.name < b.name; });
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const auto& f : sorted) {
    std::string line = "  -" + f.name;
    // "  -w" has 4 characters, so its usage fits after a tab; "  -stop" has 7 and pushes the usage
    // to the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage = f.usage;
    // The inserted text is 6 characters long; stepping past it keeps its own newline from being
    // found again.
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) {
      usage.replace(p, 1, "\n    \t");
    }
    out += line + usage + "\n";
  }
  return out;
}

FlagSet::Result FlagSet::Parse(const std::vector<std::string>& args, std::string* diag) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *diag = fmt::format("bad flag syntax: {}\n", s) + Usage();
      return Result::kError;
    }
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it =
        std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
    if (it == flags_.end()) {
      // Looked at after the defined flags, so a program may define its own "h" or "help".
      if (name == "h" || name == "help") {
        *diag = Usage();
        return Result::kHelp;
      }
      *diag = fmt::format("flag provided but not defined: -{}\n", name) + Usage();
      return Result::kError;
    }
    bool v = true;
    if (has_value && !ParseBool(value, &v)) {
      *diag = fmt::format("invalid boolean value {} for -{}: parse error\n", Quoted(value), name) +
              Usage();
      return Result::kError;
    }
    *it->target = v;
  }
  rest_.assign(args.begin() + static_cast<long>(i), args.end());
  return Result::kOk;
}

}  // namespace pos::cmd
