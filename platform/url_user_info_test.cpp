#include "platform/url_user_info.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/curl_session.h"
#include "platform/url_user_info_test_support.h"

namespace platform {
namespace {

using testing::AddressForms;
using testing::ExpectNoPasswordIn;

// The user information of every form, and the address without it (as errors quote addresses).
TEST(UserInfo, EveryFormAndTheAddressWithoutIt) {
  for (const auto& f : AddressForms()) {
    const auto span = FindUserInfo(f.address, f.address.size(), f.address.size());
    if (f.masked == f.address) {
      EXPECT_FALSE(span) << f.address;
      EXPECT_EQ(UrlWithoutCredentials(f.address), f.address);
      continue;
    }
    ASSERT_TRUE(span) << f.address;
    EXPECT_EQ(f.address[span->end], '@') << f.address;
    EXPECT_EQ(f.address.substr(0, span->begin) + "***" + f.address.substr(span->end), f.masked);
    const std::string without = UrlWithoutCredentials(f.address);
    EXPECT_EQ(without, f.masked.substr(0, span->begin) + f.masked.substr(span->begin + 4));
    ExpectNoPasswordIn(without, f.password);
  }
}

// Within a longer text, libcurl reads an address up to the first white space, and the address
// may reach to the first of the given ends.
TEST(UserInfo, TextsEndAddressesWhereTheyAreTold) {
  EXPECT_EQ(MaskUserInfoInText("a http://u:s3c ret@h/x\"k\":\"m@n\"", "\"", "#"),
            "a http://#@h/x\"k\":\"m@n\"");
  EXPECT_EQ(MaskUserInfoInText("a http://u:s3c ret@h/x\"k\":\"m@n\"", "\n", "#"), "a http://#@n\"");
  EXPECT_EQ(MaskUserInfoInText("http://u:1#p@h\nhttp://v:2#q@i", "\n", "*"),
            "http://*@h\nhttp://*@i");
}

}  // namespace
}  // namespace platform
