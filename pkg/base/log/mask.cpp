#include "pkg/base/log/mask.h"

#include <algorithm>
#include <array>

#include "platform/url_user_info.h"

namespace pos::log {

namespace {

constexpr std::string_view kMask = "***";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// True when `s` begins with `lower` (given in lower case), in any letter case.
bool StartsWithFolded(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (Lower(s[i]) != lower[i]) return false;
  }
  return true;
}

// True when the key name holds one of the secret words.
bool NamesSecret(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kWords = {"token", "password", "passwd",
                                                             "secret"};
  for (size_t i = 0; i < name.size(); ++i) {
    char c = Lower(name[i]);
    if (c != 't' && c != 'p' && c != 's') continue;
    for (auto w : kWords) {
      if (StartsWithFolded(name.substr(i), w)) return true;
    }
  }
  return false;
}

// The nesting depth of a string whose opening quote follows `run` backslashes: 0 for '"', 1 for
// '\"' (JSON inside a JSON string), 2 for '\\\"', ...
int Depth(size_t run) {
  int depth = 0;
  while (run % 2 == 1) {
    run = (run - 1) / 2;
    ++depth;
  }
  return depth;
}

// True when a quote after `run` backslashes is a quote inside a string of the given depth (an
// escaped one), false when it closes that string or one around it.
bool EscapedAt(size_t run, int depth) {
  for (int i = 0; i < depth; ++i) {
    if (run % 2 == 0) return false;
    run = (run - 1) / 2;
  }
  return run % 2 == 1;
}

// The values of secret keys. Every byte is looked at a bounded number of times.
std::string MaskKeys(std::string_view s) {
  const size_t n = s.size();
  std::string out;
  size_t copied = 0;  // s[0, copied) is in `out`
  size_t from = 0;
  for (;;) {
    size_t q = s.find('"', from);
    if (q == std::string_view::npos) break;
    from = q + 1;
    // "name" (the closing quote may be escaped, as in \"name\")
    size_t p = q + 1;
    while (p < n && IsKeyChar(s[p])) ++p;
    size_t name_end = p;
    while (p < n && s[p] == '\\') ++p;
    if (p >= n || s[p] != '"' || !NamesSecret(s.substr(q + 1, name_end - q - 1))) continue;
    ++p;
    while (p < n && IsSpace(s[p])) ++p;
    if (p >= n || s[p] != ':') continue;
    ++p;
    while (p < n && IsSpace(s[p])) ++p;
    size_t run_start = p;
    while (p < n && s[p] == '\\') ++p;
    if (p >= n || s[p] != '"') continue;
    const size_t opener = p - run_start;  // backslashes before the quotes of this string
    const int depth = Depth(opener);
    const size_t value = p + 1;
    // The value ends at the first quote that is not escaped at its depth, before the backslashes
    // that belong to that quote.
    size_t end = n;
    size_t next = n;
    for (size_t c = value; c < n;) {
      c = s.find_first_of("\\\"", c);
      if (c == std::string_view::npos) break;
      size_t run = c;
      while (c < n && s[c] == '\\') ++c;
      if (c < n && s[c] == '"' && !EscapedAt(c - run, depth)) {
        end = c - std::min(c - run, opener);
        // The quote may open the next key when the value was not the string it looked like.
        next = c;
        break;
      }
      if (c < n) ++c;
    }
    out.append(s.substr(copied, value - copied));
    out.append(kMask);
    copied = end;
    from = next;
    if (from >= n) break;
  }
  out.append(s.substr(copied));
  return out;
}

// The values of secret URL parameters.
std::string MaskParams(std::string_view s) {
  static constexpr std::array<std::string_view, 3> kNames = {
      "token=", "access_token=", "password="};
  const size_t n = s.size();
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  for (;;) {
    size_t p = s.find_first_of("?&", from);
    if (p == std::string_view::npos) break;
    from = p + 1;
    std::string_view rest = s.substr(p + 1);
    size_t name = 0;
    for (auto k : kNames) {
      if (StartsWithFolded(rest, k)) {
        name = k.size();
        break;
      }
    }
    if (name == 0) continue;
    size_t value = p + 1 + name;
    size_t end = value;
    while (end < n && s[end] != '&' && s[end] != '#' && s[end] != '"' && s[end] != '\\' &&
           !IsSpace(s[end])) {
      ++end;
    }
    out.append(s.substr(copied, value - copied));
    out.append(kMask);
    copied = end;
    from = end;
  }
  out.append(s.substr(copied));
  return out;
}

// The user information of addresses: "scheme://user:password@host" becomes "scheme://***@host".
// The addresses of the station's log text are values of JSON strings: a quote ends one.
std::string MaskAddressCredentials(std::string_view s) {
  return platform::MaskUserInfoInText(s, "\"\r\n", kMask);
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
  return MaskAddressCredentials(MaskParams(MaskKeys(text)));
}

}  // namespace pos::log
