#include "updater/core/address_masking.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/url_user_info_test_support.h"

namespace brelvo {
namespace {

using platform::testing::AddressForms;
using platform::testing::ExpectNoPasswordIn;

// Every form of address, alone and inside a log line (where its end is not known): no piece of
// a password is left, raw or decoded.
TEST(AddressMasking, UrlsAloneAndInLogLines) {
  for (const auto& f : AddressForms()) {
    const std::string alone = MaskAddress(f.address, AddressUse::kUrl);
    EXPECT_EQ(alone, f.masked) << f.address;
    ExpectNoPasswordIn(alone, f.password);
    const std::string line = MaskAddressesInText("CHttpFileObject::Open -> " + f.address + " done");
    EXPECT_EQ(line, "CHttpFileObject::Open -> " + f.masked + " done") << f.address;
    ExpectNoPasswordIn(line, f.password);
    const std::string parts = MaskAddressesInText("(LOCATION:" + f.address + ")\r\nnext a@b");
    EXPECT_EQ(parts, "(LOCATION:" + f.masked + ")\r\nnext a@b") << f.address;
    ExpectNoPasswordIn(parts, f.password);
  }
}

TEST(AddressMasking, ProxyServersAndTexts) {
  enum Kind { kProxy, kText };
  struct Case {
    Kind kind;
    std::string text;
    std::string want;
    std::string password;  // what must not survive; empty: the text has none
  };
  const Case cases[] = {
      // [PROXY] servers: everything before the last "@".
      {kProxy, "station:s3c/ret@host:3128", "***@host:3128", "s3c/ret"},
      {kProxy, "station:s3c#ret@host:3128", "***@host:3128", "s3c#ret"},
      {kProxy, "station:s3c?ret@host:3128", "***@host:3128", "s3c?ret"},
      {kProxy, "station:s3c\\ret@host:3128", "***@host:3128", "s3c\\ret"},
      {kProxy, "station:s3c ret@host:3128", "***@host:3128", "s3c ret"},
      {kProxy, "station:s3c;ret@host:3128", "***@host:3128", "s3c;ret"},
      {kProxy, "station:s3c@ret@host:3128", "***@host:3128", "s3c@ret"},
      {kProxy, "station:s3c%40ret@host:3128", "***@host:3128", "s3c%40ret"},
      {kProxy, "http://station:s3c/ret@host:3128", "http://***@host:3128", "s3c/ret"},
      {kProxy, "http=station:s3c@h:1;https=station:s3c@h:2", "***@h:2", "s3c"},
      {kProxy, "host:3128", "host:3128", ""},
      {kProxy, "", "", ""},
      // Free text: every URL in it, each up to its own user information.
      {kText, "get http://a:s3c@h/x and https://c:s3c@h2/y",
       "get http://***@h/x and https://***@h2/y", "s3c"},
      {kText, "get http://h/x and https://u:12#s3cret@h2/y", "get http://***@h2/y", "12#s3cret"},
      {kText, "download ftp://u:s3c%40ret@127.0.0.1/a.zip\r\nnext a@b",
       "download ftp://***@127.0.0.1/a.zip\r\nnext a@b", "s3c%40ret"},
      {kText, "from http://host/a@b; at 10:30/11:00", "from http://host/a@b; at 10:30/11:00", ""},
      {kText, "from http://host/a, mail x@y", "from http://host/a, mail x@y", ""},
      {kText, "no address here: a@b", "no address here: a@b", ""},
  };
  for (const Case& c : cases) {
    const std::string masked =
        c.kind == kText ? MaskAddressesInText(c.text) : MaskAddress(c.text, AddressUse::kProxy);
    EXPECT_EQ(masked, c.want) << c.text;
    ExpectNoPasswordIn(masked, c.password);
    // Masking what is masked changes nothing.
    if (c.kind == kText) {
      EXPECT_EQ(MaskAddressesInText(masked), masked) << c.text;
    }
  }
}

}  // namespace
}  // namespace brelvo
