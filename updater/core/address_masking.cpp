#include "updater/core/address_masking.h"

#include <algorithm>

namespace brelvo {
namespace {

constexpr std::string_view kMask = "***";
constexpr std::size_t kNone = std::string_view::npos;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSchemeChar(char c) { return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

// Where the text after "scheme:" and its slashes begins, for a scheme that starts the text; kNone
// when the text doesn't begin so. With `two_slashes`, only "scheme://" counts.
std::size_t AfterScheme(std::string_view text, bool two_slashes) {
  std::size_t colon = 0;
  while (colon < text.size() && IsSchemeChar(text[colon])) ++colon;
  if (colon < 2 || !IsLetter(text[0]) || colon + 1 >= text.size() || text[colon] != ':' ||
      text[colon + 1] != '/') {
    return kNone;
  }
  if (two_slashes) return text.substr(colon).starts_with("://") ? colon + 3 : kNone;
  std::size_t at = colon + 1;
  while (at < text.size() && text[at] == '/') ++at;
  return at;
}

// Whether libcurl reads the authority (without user information) as a host with an optional
// numeric port: "host", "host:8080", "[::1]:80".
bool HostAndPortReadable(std::string_view authority) {
  if (authority.find_first_of(" \t\\") != kNone) return false;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == kNone) return false;
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) return true;
    if (after.front() != ':') return false;
    port = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    if (colon == kNone) return true;
    port = authority.substr(colon + 1);
  }
  return std::all_of(port.begin(), port.end(), IsDigit);
}

// The position of the "@" that ends the user information of the URL whose authority begins at
// `from` in `text` and which reaches to `end` at most; kNone when it has none.
std::size_t UserInformationEnd(std::string_view text, std::size_t from, std::size_t end) {
  const std::string_view rest = text.substr(from, end - from);
  const std::string_view authority =
      rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  std::size_t at = authority.rfind('@');
  if (at == kNone && !HostAndPortReadable(authority)) at = rest.rfind('@');
  return at == kNone || at == 0 ? kNone : from + at;
}

std::string Masked(std::string_view text, std::size_t from, std::size_t at) {
  std::string out(text.substr(0, from));
  out += kMask;
  out += text.substr(at);
  return out;
}

}  // namespace

std::string MaskAddress(std::string_view address, AddressUse use) {
  if (use == AddressUse::kProxy) {
    std::size_t from = AfterScheme(address, true);
    if (from == kNone) from = 0;
    const std::size_t at = address.rfind('@');
    if (at == kNone || at <= from) return std::string(address);
    return Masked(address, from, at);
  }
  const std::size_t from = AfterScheme(address, false);
  if (from == kNone) return std::string(address);
  const std::size_t at = UserInformationEnd(address, from, address.size());
  return at == kNone ? std::string(address) : Masked(address, from, at);
}

std::string MaskAddressesInText(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t colon = text.find(":/"); colon != kNone; colon = text.find(":/", colon + 1)) {
    std::size_t begin = colon;
    while (begin > copied && IsSchemeChar(text[begin - 1])) --begin;
    while (begin < colon && !IsLetter(text[begin])) ++begin;
    if (colon - begin < 2) continue;
    std::size_t from = colon + 1;
    while (from < text.size() && text[from] == '/') ++from;
    const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size());
    const std::size_t at = UserInformationEnd(text, from, end);
    if (at == kNone) continue;
    out.append(text.substr(copied, from - copied));
    out.append(kMask);
    copied = at;
    colon = at;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace brelvo
