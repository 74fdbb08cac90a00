// Test support: the address forms whose user information masking must hide, and a check that no
// piece of a password is left in a text, for every masker of log text and its tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::testing {

struct AddressForm {
  std::string address;
  std::string masked;    // with "***" in place of the user information
  std::string password;  // what must not be left; empty: the address has none
};

// libcurl reads a user and a password; libcurl refuses the address; libcurl reads none, and the
// text up to the last "@" reads as one; no password in any reading.
inline const std::vector<AddressForm>& AddressForms() {
  static const std::vector<AddressForm> forms = {
      // libcurl reads the user information: up to the "@" that ends it.
      {"ftp://bob:s3c%2Fret@10.0.0.1/u/f.xml", "ftp://***@10.0.0.1/u/f.xml", "s3c%2Fret"},
      {"http://u:s3c%23r%3Fe%40t@host/x", "http://***@host/x", "s3c%23r%3Fe%40t"},
      {"http://u%3As3c:p%3Aw0rd@host/x", "http://***@host/x", "p%3Aw0rd"},
      {"http://u:s3c\\ret@host/x", "http://***@host/x", "s3c\\ret"},
      {"http://u:12\\s3cret@host/f.xml", "http://***@host/f.xml", "12\\s3cret"},
      {"http://u:s3c;ret@host/x", "http://***@host/x", "s3c;ret"},
      {"http://u;opt:s3c@host/x", "http://***@host/x", "s3c"},
      {"HTTPS://u:s3c@[::1]:8443?q=a@b", "HTTPS://***@[::1]:8443?q=a@b", "s3c"},
      {"http:/u:s3c@host/x", "http:/***@host/x", "s3c"},
      {"http:///u:s3c@host#f@g", "http:///***@host#f@g", "s3c"},
      {"http://:s3cret@host/", "http://***@host/", "s3cret"},
      {"ftp://anonymous@host/x", "ftp://***@host/x", ""},
      // libcurl refuses the address: everything from the "//" to the last "@".
      {"http://u:s3c@ret@host/x", "http://***@host/x", "s3c@ret"},
      {"http://u:s3c ret@host/x", "http://***@host/x", "s3c ret"},
      {"http://u:s3c\tret@host/x", "http://***@host/x", "s3c\tret"},
      {"http://u:s3c/ret@host/x", "http://***@host/x", "s3c/ret"},
      {"http://u:s3c#ret@host/x", "http://***@host/x", "s3c#ret"},
      {"http://u:s3c?ret@host/x?y", "http://***@host/x?y", "s3c?ret"},
      {"http://u:s3c%40ret@ho st/x", "http://***@ho st/x", "s3c%40ret"},
      // libcurl reads the host "u" and the port 12, and no user information; up to the last
      // "@", the text reads as a user and a password.
      {"http://u:12#s3cret@host/f.xml", "http://***@host/f.xml", "12#s3cret"},
      {"http://u:12?s3cret@host/f.xml", "http://***@host/f.xml", "12?s3cret"},
      {"http://u:12/x@host/f.xml", "http://***@host/f.xml", "12/x"},
      {"http://u:123/s3cret@host/f.xml", "http://***@host/f.xml", "123/s3cret"},
      {"http://u:12#s3c@ret@host/f.xml", "http://***@host/f.xml", "12#s3c@ret"},
      {"http://u:12?s3c%40r%2Fet@host/f.xml", "http://***@host/f.xml", "12?s3c%40r%2Fet"},
      {"http://u:12#s3c;r\\et@host/f.xml", "http://***@host/f.xml", "12#s3c;r\\et"},
      {"http://u:12#s3c ret@host/f.xml", "http://***@host/f.xml", "12#s3c ret"},
      {"https://host:8080/@scope/pkg", "https://***@scope/pkg", "8080/"},
      // No password in any reading.
      {"http://host/path?mail=a@b", "http://host/path?mail=a@b", ""},
      {"http://host/a@b", "http://host/a@b", ""},
      {"http://@host/", "http://@host/", ""},
      {"C:\\dir\\a@b.txt", "C:\\dir\\a@b.txt", ""},
      {"c:/dir/a@b.txt", "c:/dir/a@b.txt", ""},
  };
  return forms;
}

// No piece of `password` is in `text`: not whole, not percent-decoded, not a part of it between
// the characters that end an address's parts (pieces of three characters or more).
inline void ExpectNoPasswordIn(const std::string& text, const std::string& password) {
  if (password.empty()) return;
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
    EXPECT_EQ(text.find(p), std::string::npos) << "\"" << p << "\" in " << text;
  }
}

}  // namespace platform::testing
