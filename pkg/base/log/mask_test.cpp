#include "pkg/base/log/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pkg/base/log/memory_logger.h"
#include "platform/url_user_info_test_support.h"

namespace {
// Counts how often it is formatted.
struct Probe {
  int* n;
};
}  // namespace

template <>
struct fmt::formatter<Probe> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const Probe& p, Ctx& ctx) const {
    ++*p.n;
    return fmt::formatter<std::string_view>::format("probe", ctx);
  }
};

namespace pos::log {
namespace {

TEST(MaskSecrets, KeysAndParameters) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : {
           Case{R"({"url":"http://127.0.0.1:8080/index.html#/floatwindow?token=abc.def&x=1"})",
                R"({"url":"http://127.0.0.1:8080/index.html#/floatwindow?token=***&x=1"})"},
           Case{R"({"password":"s3cret","username":"u"})", R"({"password":"***","username":"u"})"},
           Case{R"({"message":{"payload":"{\"token\":\"abc\"}"}})",
                R"({"message":{"payload":"{\"token\":\"***\"}"}})"},
           Case{R"({"accessToken": "xyz"})", R"({"accessToken": "***"})"},
           Case{R"({"name":"window.cmd.show"})", R"({"name":"window.cmd.show"})"},
           // Escaped quotes and backslashes stay inside the value they belong to.
           Case{R"({"token":"a\"b","x":1})", R"({"token":"***","x":1})"},
           Case{R"({"token":"a\\","x":"y"})", R"({"token":"***","x":"y"})"},
           Case{R"("{\"pw\":{\"client_secret\":\"a\\\"b\"}}")",
                R"("{\"pw\":{\"client_secret\":\"***\"}}")"},
           // Two levels of JSON inside strings.
           Case{R"({"p":"{\"q\":\"{\\\"PASSWD\\\":\\\"x\\\\\\\"y\\\"}\"}"})",
                R"({"p":"{\"q\":\"{\\\"PASSWD\\\":\\\"***\\\"}\"}"})"},
           // What looks like a value of a nested key ends its string: the next key is still seen.
           Case{R"({"p":"{\"q\":\"{\\\"PASSWD\\\":\\","accessToken":"t"})",
                R"({"p":"{\"q\":\"{\\\"PASSWD\\\":\\"***"accessToken":"***"})"},
           // A value that is not closed is masked to the end; values that are not texts stay.
           Case{R"({"token":"abc)", R"({"token":"***)"},
           Case{R"({"tokenCount":3,"secret":null})", R"({"tokenCount":3,"secret":null})"},
           Case{R"("token" "x")", R"("token" "x")"},
           Case{"?Password=p%20w&access_token=&TOKEN=t#frag",
                "?Password=***&access_token=***&TOKEN=***#frag"},
           Case{"a token=x b?tokens=y", "a token=x b?tokens=y"},
           // Credentials of addresses, also inside JSON text; an "@" after the host stays.
           Case{R"({"xml_down_url":"http://u:p%40w@127.0.0.1:81/u.xml"})",
                R"({"xml_down_url":"http://***@127.0.0.1:81/u.xml"})"},
           Case{"ftp://anonymous@host/x https://h/p@x mail@h x://@h",
                "ftp://***@host/x https://h/p@x mail@h x://@h"},
           Case{"", ""},
       }) {
    EXPECT_EQ(MaskSecrets(c.in), c.want) << c.in;
  }
}

// Every form of address in log text, plain and as the value of a JSON string (whose quote ends
// it): no piece of a password is left, raw or decoded, and masking again changes nothing.
TEST(MaskSecrets, AddressesOfEveryForm) {
  using platform::testing::ExpectNoPasswordIn;
  for (const auto& f : platform::testing::AddressForms()) {
    for (const auto& [before, after] : {std::pair<std::string, std::string>{"get ", " done"},
                                        {R"({"url":")", R"(","mail":"a@b"})"}}) {
      const std::string masked = MaskSecrets(before + f.address + after);
      EXPECT_EQ(masked, before + f.masked + after) << f.address;
      ExpectNoPasswordIn(masked, f.password);
      EXPECT_EQ(MaskSecrets(masked), masked) << f.address;
    }
  }
}

// Inputs that overflowed the stack of the regular expressions this replaced.
TEST(MaskSecrets, LongWordsAndValues) {
  const std::string word(1 << 20, 'w');
  EXPECT_EQ(MaskSecrets(word), word);
  const std::string quoted = "{\"msg\":\"" + word + "\"}";
  EXPECT_EQ(MaskSecrets(quoted), quoted);
  EXPECT_EQ(MaskSecrets("{\"token\":\"" + word + "\",\"n\":1}"), R"({"token":"***","n":1})");
  EXPECT_EQ(MaskSecrets("?token=" + word + " x"), "?token=*** x");
  std::string quotes(1 << 20, '"');
  EXPECT_EQ(MaskSecrets(quotes), quotes);
  std::string slashes = "{\"token\":" + std::string(1 << 20, '\\') + "\"x\"}";
  EXPECT_EQ(MaskSecrets(slashes).substr(0, 9), "{\"token\":");
  // Many addresses before one "@": each is read once.
  std::string schemes;
  while (schemes.size() < (1 << 20)) schemes += "ab://h ";
  EXPECT_EQ(MaskSecrets(schemes + "@x"), schemes + "@x");
  std::string nested;
  while (nested.size() < (1 << 20)) nested += "ab://";
  EXPECT_EQ(MaskSecrets(nested + "u@h"), nested + "***@h");
}

TEST(Masked, FormatsOnlyWhenTheEntryIsWritten) {
  struct Quiet : MemoryLogger {
    bool Enabled(Level lv) const override { return lv >= Level::kInfo; }
  } l;
  int formatted = 0;
  l.Debugf("{} {}", Masked{R"({"token":"a"})"}, Probe{&formatted});
  EXPECT_EQ(formatted, 0);
  l.Infof("{} {}", Masked{R"({"token":"a"})"}, Probe{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(l.Entries().size(), 1u);
  EXPECT_EQ(l.Entries()[0].msg, R"({"token":"***"} probe)");
}

}  // namespace
}  // namespace pos::log
