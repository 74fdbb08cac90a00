// The updater's table-driven command-line parser. The caller registers every switch (name, whether
// it takes a value, the value's type), parses the command line without the program name, and reads
// the given switches back by index. Parse errors are the four exceptions below.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace brelvo {

// Value types of a switch.
enum CommandLineValueType : int {
  kValueText = 0,
  kValueInteger = 1,
  kValueBoolean = 2,
  kValueUnchecked = 3,
};

// One switch: as a definition (empty value) or as a given parameter.
struct CommandLineParameter {
  std::string name;  // the registered form, such as "-timeout"
  std::string value;
  bool expectsValue = true;
  int type = kValueText;
};

// A switch was given a second time (in any letter case).
class DoubleParametersException : public std::exception {
 public:
  const char* what() const noexcept override { return "Parameters are used twice"; }
};

// A word matched no switch, or text was glued to a switch that takes no value.
class UnknownParameterException : public std::exception {
 public:
  const char* what() const noexcept override { return "Unknown parameters are used"; }
};

// A switch that takes a value got an empty one.
class ValueExpectedException : public std::exception {
 public:
  const char* what() const noexcept override { return "Value was expected, but none was given"; }
};

// A value failed the check of its switch's type.
class WrongTypeException : public std::exception {
 public:
  const char* what() const noexcept override { return "Wrong parameter type is used"; }
};

// Parser for one reading: construct, register, parse, read, destroy. Not shared between threads.
class CommandLineParser {
 public:
  // Room of each of the two tables (definitions and given parameters).
  static constexpr int kMaxParameters = 256;

  CommandLineParser() = default;

  // Forgets all definitions and given parameters.
  void Clear();

  // Appends the definition's name, expectsValue and type after the last definition. False, and
  // nothing stored, when the table already holds kMaxParameters definitions.
  bool AddParameter(const CommandLineParameter& definition);

  // Parses the command line (UTF-8): words are separated by spaces only; a switch name matches in
  // any letter case, exactly or as the start of a longer word whose rest is then the value; a
  // separate value may be enclosed in double quotes (spaces included), which are removed. Rebuilds
  // the given table; throws at the first error, keeping what was recorded before it.
  void Parse(std::string_view command_line);

  // Number of given parameters.
  int GetGivenCount() const { return given_count_; }

  // Copy of the given parameter at the index (in order of appearance, with the registered name);
  // an empty record when the index is out of range.
  CommandLineParameter GetGivenParameter(int index) const;

  // The command line with the value of every switch for which `secret` says true replaced by
  // "***", as far as the registered switches recognise the words (glued or separate, any letter
  // case). Unknown words are skipped; never throws a parse error.
  std::string MaskValues(std::string_view command_line,
                         const std::function<bool(const CommandLineParameter&)>& secret) const;

 private:
  // One switch found in the command line: its definition and its value, with the value's place.
  struct Found {
    int definition = -1;
    std::string value;  // glued values as written, separate ones without their quotes
    bool glued = false;
    std::size_t begin = 0;  // the value's text in the command line, quotes included
    std::size_t end = 0;
  };

  // Walks the command line; calls on_found for each recognised switch and on_unknown (which may
  // throw) for a word that is none.
  void Scan(std::string_view line, const std::function<void(const Found&)>& on_found,
            const std::function<void()>& on_unknown) const;
  int FindDefinition(std::string_view word) const;
  void AddGivenParameter(int definition, std::string_view value);

  static bool CheckValueType(std::string_view value, int type);
  static std::string_view GetFirstToken(std::string_view text, bool quoted);
  static std::string_view TrimSpaces(std::string_view text);
  static std::string_view TrimQuotes(std::string_view text);
  static std::string ToLower(std::string_view text);

  std::array<CommandLineParameter, kMaxParameters> definitions_{};
  int definition_count_ = 0;
  std::array<CommandLineParameter, kMaxParameters> given_{};
  int given_count_ = 0;
};

}  // namespace brelvo
