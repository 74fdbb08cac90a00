// Command-line flags in the platform's manner: "-name" or "--name", "-name=value" for booleans,
// parsing stops at the first word that is not a flag or after "--".
#pragma once

#include <string>
#include <vector>

namespace pos::cmd {

class FlagSet {
 public:
  // `program` is named in the usage text ("Usage of <program>:").
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Defines a boolean flag that sets `*target`.
  void Bool(const std::string& name, bool* target, const std::string& usage);

  enum class Result { kOk, kHelp, kError };

  // Parses `args` (the words after the program path). On "-h"/"-help" the usage text goes to
  // `diag` (kHelp: the program ends with 0); on an undefined flag or a bad value the reason and
  // the usage text do (kError: the program ends with 2).
  Result Parse(const std::vector<std::string>& args, std::string* diag);

  // The words after the flags.
  const std::vector<std::string>& Rest() const { return rest_; }

  // "Usage of <program>:" and one entry per flag, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name, usage;
    bool* target;
  };
  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace pos::cmd
