/*
 * Checks the parser's outcomes through a table of argument lists, then the exact layout of the
 * usage text. Each row gets fresh variables and a fresh flag set, so values set by one row cannot
 * hide a mistake in the next.
 */
#include "cmd/pos/flags.h"

#include <gtest/gtest.h>

namespace pos::cmd {
namespace {

TEST(Flags, ThePlatformsRules) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Result result;
    bool stop, w;
    std::vector<std::string> rest;
    const char* diag_head;
  };
  using R = FlagSet::Result;
  for (const Case& c : std::vector<Case>{
           {{}, R::kOk, false, false, {}, ""},
           {{"-stop"}, R::kOk, true, false, {}, ""},
           {{"--stop", "-w"}, R::kOk, true, true, {}, ""},
           // "true" is no flag: parsing stops there and nothing after it is read.
           {{"-w", "true", "-stop", "-x"}, R::kOk, false, true, {"true", "-stop", "-x"}, ""},
           {{"-w=false", "-stop=1"}, R::kOk, true, false, {}, ""},
           {{"--", "-stop"}, R::kOk, false, false, {"-stop"}, ""},
           {{"-", "-stop"}, R::kOk, false, false, {"-", "-stop"}, ""},
           {{"-h"}, R::kHelp, false, false, {}, "Usage of pos:\n"},
           {{"-help", "-stop"}, R::kHelp, false, false, {}, "Usage of pos:\n"},
           {{"-x"},
            R::kError,
            false,
            false,
            {},
            "flag provided but not defined: -x\nUsage of pos:\n"},
           {{"-w=maybe"},
            R::kError,
            false,
            false,
            {},
            "invalid boolean value \"maybe\" for -w: parse error\n"},
           {{"---w"}, R::kError, false, false, {}, "bad flag syntax: ---w\n"},
       }) {
    // Both start false, so a row that expects false also shows that the parser left the variable
    // alone or cleared it.
    bool stop = false, w = false;
    FlagSet f("pos");
    f.Bool("stop", &stop, "停止正在运行的程序");
    f.Bool("w", &w, "is worker");
    std::string diag;
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(f.Parse(c.args, &diag), c.result) << words;
    EXPECT_EQ(stop, c.stop) << words;
    EXPECT_EQ(w, c.w) << words;
    // The remaining words are stored on success alone, so help and error rows have none to
    // compare.
    if (c.result == R::kOk) {
      EXPECT_EQ(f.Rest(), c.rest) << words;
    }
    // Compares just the head, which spares each row a copy of the usage text that follows the
    // reason.
    EXPECT_EQ(diag.substr(0, std::string(c.diag_head).size()), c.diag_head) << words;
  }
}

TEST(Flags, UsageText) {
  bool b = false;
  // The program name is printed as given, folder included. The flags are defined in the order w,
  // stop, so the expected text also proves the sorting.
  FlagSet f("/opt/pos/pos");
  f.Bool("w", &b, "is worker");
  f.Bool("stop", &b, "停止正在运行的程序");
  EXPECT_EQ(f.Usage(),
            "Usage of /opt/pos/pos:\n"
            "  -stop\n"
            "    \t停止正在运行的程序\n"
            "  -w\tis worker\n");
}

}  // namespace
}  // namespace pos::cmd
