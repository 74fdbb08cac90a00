#include "updater/core/address_masking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelvo {
namespace {

// No piece of the password survives: not whole, not percent-decoded, not a part of it between
// the characters that end an address's parts (pieces of three characters or more).
void ExpectNoPasswordIn(const std::string& masked, const std::string& password) {
  std::string decoded;
  for (std::size_t i = 0; i < password.size(); ++i) {
    if (password[i] == '%' && i + 2 < password.size()) {
      decoded += static_cast<char>(std::stoi(password.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += password[i];
    }
  }
  std::vector<std::string> pieces = {password, decoded};
  std::string piece;
  for (char c : decoded + " ") {
    const bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (part) piece += c;
    if (!part && piece.size() >= 3) pieces.push_back(piece);
    if (!part) piece.clear();
  }
  for (const std::string& p : pieces) {
    EXPECT_EQ(masked.find(p), std::string::npos) << "\"" << p << "\" in " << masked;
  }
}

TEST(AddressMasking, NoPasswordSurvivesInAnyForm) {
  enum Kind { kProxy, kUrl, kText };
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
      // URLs: the authority up to the first "/", "?" or "#", as libcurl reads it.
      {kUrl, "ftp://bob:s3c%2Fret@10.0.0.1/u/f.xml", "ftp://***@10.0.0.1/u/f.xml", "s3c%2Fret"},
      {kUrl, "http://u:s3c%23r%3Fe%40t@host/x", "http://***@host/x", "s3c%23r%3Fe%40t"},
      {kUrl, "http://u:s3c\\ret@host/x", "http://***@host/x", "s3c\\ret"},
      {kUrl, "http://u:s3c;ret@host/x", "http://***@host/x", "s3c;ret"},
      {kUrl, "http://u;opt:s3c@host/x", "http://***@host/x", "s3c"},
      {kUrl, "http://u:s3c@ret@host/x", "http://***@host/x", "s3c@ret"},
      {kUrl, "http://u:s3c ret@host/x", "http://***@host/x", "s3c ret"},
      {kUrl, "http://u:s3c/ret@host/x", "http://***@host/x", "s3c/ret"},
      {kUrl, "http://u:s3c#ret@host/x", "http://***@host/x", "s3c#ret"},
      {kUrl, "http://u:s3c?ret@host/x?y", "http://***@host/x?y", "s3c?ret"},
      {kUrl, "HTTPS://u:s3c@[::1]:8443?q=a@b", "HTTPS://***@[::1]:8443?q=a@b", "s3c"},
      {kUrl, "http:/u:s3c@host/x", "http:/***@host/x", "s3c"},
      {kUrl, "http:///u:s3c@host#f@g", "http:///***@host#f@g", "s3c"},
      {kUrl, "http://host/path?mail=a@b", "http://host/path?mail=a@b", ""},
      {kUrl, "https://host:8080/@scope/pkg", "https://host:8080/@scope/pkg", ""},
      {kUrl, "C:\\dir\\a@b.txt", "C:\\dir\\a@b.txt", ""},
      {kUrl, "c:/dir/a@b.txt", "c:/dir/a@b.txt", ""},
      {kUrl, "http://@host/", "http://@host/", ""},
      // Free text: every URL in it.
      {kText, "get http://a:s3c@h/x and https://c:s3c@h2/y",
       "get http://***@h/x and https://***@h2/y", "s3c"},
      {kText, "(LOCATION:http://u:s3c ret@h/x)(PARAMETERS:-v)",
       "(LOCATION:http://***@h/x)(PARAMETERS:-v)", "s3c ret"},
      {kText, "download ftp://u:s3c%40ret@127.0.0.1/a.zip\r\nnext a@b",
       "download ftp://***@127.0.0.1/a.zip\r\nnext a@b", "s3c%40ret"},
      {kText, "from http://host/a@b; at 10:30/11:00", "from http://host/a@b; at 10:30/11:00", ""},
      {kText, "no address here: a@b", "no address here: a@b", ""},
  };
  for (const Case& c : cases) {
    const std::string masked = c.kind == kText  ? MaskAddressesInText(c.text)
                               : c.kind == kUrl ? MaskAddress(c.text, AddressUse::kUrl)
                                                : MaskAddress(c.text, AddressUse::kProxy);
    EXPECT_EQ(masked, c.want) << c.text;
    if (!c.password.empty()) ExpectNoPasswordIn(masked, c.password);
  }
}

}  // namespace
}  // namespace brelvo
