/*
 * Checks the parser as a caller uses it: register switches, parse a line, read the given switches
 * back by index. The main table pairs each command line with the exception it must raise and the
 * records that must remain, so error cases also check what was kept before the throw. The other
 * tests cover exception texts, indexes out of range, a full definition table, and masking, which
 * needs only the registered switches and no parse.
 */
#include "updater/core/command_line_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace brelvo {
namespace {

// The updater's own switches, registered as the settings do.
CommandLineParser MakeParser() {
  CommandLineParser parser;
  for (const CommandLineParameter& def :
       std::initializer_list<CommandLineParameter>{{"-language", "", true, kValueText},
                                                   {"-timeout", "", true, kValueInteger},
                                                   {"-appname", "", true, kValueText},
                                                   {"-mode", "", true, kValueText},
                                                   {"-ftppassword", "", true, kValueText},
                                                   {"-httppassword", "", true, kValueText},
                                                   {"-checkconnection", "", true, kValueBoolean},
                                                   {"-restore", "", false, kValueText},
                                                   {"-service", "", false, kValueText},
                                                   {"-log", "", false, kValueText}}) {
    // A failed registration is reported without stopping, because the fatal ASSERT form can't be
    // used in a function that returns a value.
    EXPECT_TRUE(parser.AddParameter(def));
  }
  return parser;
}

enum class Err { kNone, kDouble, kUnknown, kExpected, kWrongType };

struct Case {
  const char* line;
  Err err;
  // After an error this is what was recorded before it: "-LOG -log" leaves -log, while "-timeout
  // abc" leaves nothing. The map sorts by name, so order of appearance isn't checked.
  std::map<std::string, std::string> given;  // registered name -> value
};

// "-timeout5000" splits after the registered name and gives 5000, while "-mode=silent" keeps the
// equals sign because only the name is cut off. A switch that takes a value consumes the next word
// even if it looks like a switch, so "-mode -log" gives a single record.
TEST(CommandLineParser, Table) {
  const Case cases[] = {
      {"", Err::kNone, {}},
      {"   ", Err::kNone, {}},
      {"-LOG", Err::kNone, {{"-log", ""}}},
      {"-LOG -log", Err::kDouble, {{"-log", ""}}},
      {"-Language en -LANGUAGE de", Err::kDouble, {{"-language", "en"}}},
      {"-bogus", Err::kUnknown, {}},
      {"-logfile", Err::kUnknown, {}},
      {"-log\t-restore", Err::kUnknown, {}},
      {"-timeout abc", Err::kWrongType, {}},
      {"-appname", Err::kExpected, {}},
      {"-appname \"\"", Err::kExpected, {}},
      {"-timeout 5000", Err::kNone, {{"-timeout", "5000"}}},
      {"-timeout5000", Err::kNone, {{"-timeout", "5000"}}},
      {"-mode=silent", Err::kNone, {{"-mode", "=silent"}}},
      {"-appname \"My App\" -log", Err::kNone, {{"-appname", "My App"}, {"-log", ""}}},
      {"-appname \"My App -log", Err::kNone, {{"-appname", "My App -log"}}},
      {"-mode -log", Err::kNone, {{"-mode", "-log"}}},
      {"  -service   -restore  ", Err::kNone, {{"-service", ""}, {"-restore", ""}}},
      // Integer values.
      {"-timeout 0", Err::kNone, {{"-timeout", "0"}}},
      {"-timeout \" 0 \"", Err::kNone, {{"-timeout", " 0 "}}},
      {"-timeout -3", Err::kNone, {{"-timeout", "-3"}}},
      {"-timeout 12abc", Err::kNone, {{"-timeout", "12abc"}}},
      {"-timeout 00", Err::kWrongType, {}},
      {"-timeout =5", Err::kWrongType, {}},
      {"-timeout\"5\"", Err::kWrongType, {}},
      // Boolean values.
      {"-checkconnection YES", Err::kNone, {{"-checkconnection", "YES"}}},
      {"-checkconnection True", Err::kNone, {{"-checkconnection", "True"}}},
      {"-checkconnection no", Err::kNone, {{"-checkconnection", "no"}}},
      {"-checkconnection 1", Err::kNone, {{"-checkconnection", "1"}}},
      {"-checkconnection 0", Err::kNone, {{"-checkconnection", "0"}}},
      {"-checkconnection on", Err::kWrongType, {}},
      {"-checkconnection \" yes\"", Err::kWrongType, {}},
      // A glued value keeps its quotes through the type check, then loses them when recorded.
      {"-appname\"Shop\"", Err::kNone, {{"-appname", "Shop"}}},
  };
  for (const Case& c : cases) {
    CommandLineParser parser = MakeParser();
    std::optional<Err> got = Err::kNone;
    std::string what;
    // The four exceptions derive directly from std::exception, so the order of the handlers
    // doesn't matter. Any other exception escapes and ends the test, skipping the remaining cases.
    try {
      parser.Parse(c.line);
    } catch (const DoubleParametersException& e) {
      got = Err::kDouble, what = e.what();
    } catch (const UnknownParameterException& e) {
      got = Err::kUnknown, what = e.what();
    } catch (const ValueExpectedException& e) {
      got = Err::kExpected, what = e.what();
    } catch (const WrongTypeException& e) {
      got = Err::kWrongType, what = e.what();
    }
    EXPECT_EQ(got, c.err) << c.line << ": " << what;
    std::map<std::string, std::string> given;
    for (int i = 0; i < parser.GetGivenCount(); ++i) {
      given[parser.GetGivenParameter(i).name] = parser.GetGivenParameter(i).value;
    }
    EXPECT_EQ(given, c.given) << c.line;
  }
}

TEST(CommandLineParser, ExceptionTexts) {
  EXPECT_STREQ(DoubleParametersException().what(), "Parameters are used twice");
  EXPECT_STREQ(UnknownParameterException().what(), "Unknown parameters are used");
  EXPECT_STREQ(ValueExpectedException().what(), "Value was expected, but none was given");
  EXPECT_STREQ(WrongTypeException().what(), "Wrong parameter type is used");
}

TEST(CommandLineParser, GivenRecordsAndOutOfRange) {
  CommandLineParser parser = MakeParser();
  parser.Parse("-Mode silent -LOG");
  // Fatal on a mismatch, since the next step reads index 1.
  ASSERT_EQ(parser.GetGivenCount(), 2);
  const CommandLineParameter log = parser.GetGivenParameter(1);
  EXPECT_EQ(log.name, "-log");
  EXPECT_FALSE(log.expectsValue);
  // With two records the valid indexes are 0 and 1, so these are the nearest ones outside.
  for (int index : {-1, 2}) {
    const CommandLineParameter empty = parser.GetGivenParameter(index);
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.value, "");
    EXPECT_TRUE(empty.expectsValue);
    EXPECT_EQ(empty.type, 0);
  }
  // A -log left over from the first parse would make this one throw as a duplicate.
  parser.Parse("-log");  // a second parse rebuilds the table
  EXPECT_EQ(parser.GetGivenCount(), 1);
}

TEST(CommandLineParser, KeepsItsDefinitionLimit) {
  CommandLineParser parser;
  for (int i = 0; i < CommandLineParser::kMaxParameters; ++i) {
    ASSERT_TRUE(parser.AddParameter({"-s" + std::to_string(i), "", false, kValueText}));
  }
  EXPECT_FALSE(parser.AddParameter({"-extra", "", false, kValueText}));
  EXPECT_THROW(parser.Parse("-extra"), UnknownParameterException);
  // "-s255" also begins with the registered -s2 and -s25, which take no value, so it parses only
  // if the exact name wins over the shorter ones.
  parser.Parse("-s255 -s0");
  EXPECT_EQ(parser.GetGivenCount(), 2);
}

TEST(CommandLineParser, MasksSecretValuesHoweverWritten) {
  const CommandLineParser parser = MakeParser();
  auto secret = [](const CommandLineParameter& p) {
    return p.name.find("password") != p.name.npos;
  };
  struct MaskCase {
    const char* line;
    const char* want;
  };
  // A quoted value is replaced together with its quotes, and the switch keeps the letter case it
  // was written in. The line with -bogus and a repeated switch would make Parse throw, yet both of
  // its values must be masked.
  for (const MaskCase& c : {
           MaskCase{"-ftppassword s3cret -log", "-ftppassword *** -log"},
           MaskCase{"-FTPPASSWORDs3cret", "-FTPPASSWORD***"},
           MaskCase{"-HttpPassword \"two words\" -mode full", "-HttpPassword *** -mode full"},
           MaskCase{"-bogus -ftppassword a -ftppassword b",
                    "-bogus -ftppassword *** -ftppassword ***"},
           MaskCase{"-appname pw -log", "-appname pw -log"},
       }) {
    EXPECT_EQ(parser.MaskValues(c.line, secret), c.want) << c.line;
  }
}

}  // namespace
}  // namespace brelvo
