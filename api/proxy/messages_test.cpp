/*
 * Pins the exact text of the login request and what the decoders take or refuse: keys in any case,
 * absent and null fields, wrong types and numbers out of range.
 */
#include "api/proxy/messages.h"

#include <gtest/gtest.h>

namespace pos::api::proxy {
namespace {

TEST(ProxyMessages, LoginRequestKeyIsExact) {
  // Checks the capital T of the key and that a quote inside the token comes out escaped.
  EXPECT_EQ(LoginReq{"a\"b"}.ToJson(), R"({"Token":"a\"b"})");
}

TEST(ProxyMessages, LenientDecoding) {
  struct Case {
    const char* json;
    bool ok;
    const char* token;
    const char* client;
  };
  for (const Case& c : {
           Case{R"({"token":"t","clientID":"c"})", true, "t", "c"},
           Case{R"({"TOKEN":"t","clientid":"c","extra":[1]})", true, "t", "c"},  // any case
           Case{R"({"token":"exact","Token":"other"})", true, "exact", ""},      // exact wins
           Case{R"({})", true, "", ""},
           Case{R"(null)", true, "", ""},
           Case{R"({"token":null})", true, "", ""},
           Case{R"({"token":5})", false, "", ""},
           Case{R"([1])", false, "", ""},
           Case{R"(not json)", false, "", ""},
       }) {
    auto r = LoginRes::FromJson(c.json);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    // EXPECT_EQ does not end the test, so the fields are read only when decoding gave a record.
    if (r) {
      EXPECT_EQ(r->token, c.token) << c.json;
      EXPECT_EQ(r->clientID, c.client) << c.json;
    }
  }
}

TEST(ProxyMessages, PingAndBroadcast) {
  EXPECT_EQ(PingRes::FromJson(R"({"wx_connected":3})")->wx_connected, 3);
  EXPECT_EQ(PingRes::FromJson(R"({"WX_Connected":-1})")->wx_connected, -1);
  // 4294967296 is 2^32: cut to 32 bits it would pass as 0, so it has to be refused.
  EXPECT_FALSE(PingRes::FromJson(R"({"wx_connected":4294967296})"));  // beyond 32 bits
  EXPECT_FALSE(PingRes::FromJson(""));

  auto b = SendBroadcastReq::FromJson(R"({"windows_name":"all","payload":{"a":1}})");
  // ASSERT ends the test here on failure, because the lines below dereference b.
  ASSERT_TRUE(b);
  EXPECT_EQ(b->windows_name, "all");
  EXPECT_EQ(b->payload.dump(), R"({"a":1})");
}

}  // namespace
}  // namespace pos::api::proxy
