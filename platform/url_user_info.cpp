#include "platform/url_user_info.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSchemeChar(char c) { return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether libcurl reads `address` (accepting schemes it has no support for, as the transfers
// ask it), and whether it finds user information in it.
struct Reading {
  bool accepted = false;
  bool user_info = false;
};

Reading ReadByLibcurl(std::string_view address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return {};
  const std::string text(address);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  Reading r{true, false};
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, 0) == CURLUE_OK) r.user_info = true;
    curl_free(value);
  }
  return r;
}

// A ":" at text[c] that could end a user name in front of a password: not the one of "://".
bool PasswordColon(std::string_view text, size_t c) { return text.substr(c, 3) != "://"; }

// One address of a text: text[0, from) is its scheme and slashes; libcurl reads it up to
// `authority_end` (the end of its user information, host and port); `last_at` is the last "@"
// within its extent (kNone for none); `password_colon` tells whether text[from, last_at) holds a
// PasswordColon.
std::optional<UserInfoSpan> Decide(std::string_view text, size_t from, size_t authority_end,
                                   size_t last_at, bool password_colon) {
  if (last_at == kNone || last_at <= from) return std::nullopt;
  const Reading curl = ReadByLibcurl(text.substr(0, authority_end));
  size_t end = kNone;
  if (curl.user_info) {
    end = text.substr(0, authority_end).find('@', from);
  } else if (!curl.accepted || password_colon) {
    end = last_at;
  }
  if (end == kNone || end <= from) return std::nullopt;
  return UserInfoSpan{from, end};
}

// The end of the authority of the address whose authority begins at `from`: the first "/", "?"
// or "#", at `token_end` at the latest.
size_t AuthorityEnd(std::string_view text, size_t from, size_t token_end) {
  return std::min(text.find_first_of("/?#", from), token_end);
}

}  // namespace

size_t AfterScheme(std::string_view text) {
  size_t colon = 0;
  while (colon < text.size() && IsSchemeChar(text[colon])) ++colon;
  if (colon < 2 || !IsLetter(text[0]) || colon + 1 >= text.size() || text[colon] != ':' ||
      text[colon + 1] != '/') {
    return kNone;
  }
  size_t at = colon + 1;
  while (at < text.size() && text[at] == '/') ++at;
  return at;
}

std::optional<UserInfoSpan> FindUserInfo(std::string_view text, size_t token_end,
                                         size_t extent_end) {
  token_end = std::min(token_end, text.size());
  extent_end = std::max(std::min(extent_end, text.size()), token_end);
  const size_t from = AfterScheme(text.substr(0, token_end));
  if (from == kNone) return std::nullopt;
  const size_t last_at = text.substr(0, extent_end).rfind('@');
  if (last_at == kNone || last_at <= from) return std::nullopt;
  bool password_colon = false;
  for (size_t c = text.find(':', from); c < last_at; c = text.find(':', c + 1)) {
    if (PasswordColon(text, c)) {
      password_colon = true;
      break;
    }
  }
  return Decide(text, from, AuthorityEnd(text, from, token_end), last_at, password_colon);
}

// Linear in the length of `text`: each segment between two bytes of `ends` is searched once for
// its last "@", its white space and its colons, and no two addresses give libcurl the same byte
// of an authority (an authority ends before the "/" of the next address's scheme).
std::string MaskUserInfoInText(std::string_view text, std::string_view ends,
                               std::string_view mask) {
  std::string out;
  size_t copied = 0;  // text[0, copied) is in `out`, masked
  for (size_t seg = 0; seg < text.size();) {
    const size_t seg_end = std::min(text.find_first_of(ends, seg), text.size());
    const std::string_view segment = text.substr(0, seg_end);
    const size_t in_segment = text.substr(seg, seg_end - seg).rfind('@');
    const size_t last_at = in_segment == kNone ? kNone : seg + in_segment;
    size_t space = seg;       // the first white space at or after the address's start
    size_t colon_seen = seg;  // the first PasswordColon at or after the address's authority
    if (last_at != kNone) {
      for (size_t colon = segment.find(":/", seg); colon != kNone && colon < last_at;
           colon = segment.find(":/", colon + 1)) {
        size_t begin = colon;
        while (begin > std::max(copied, seg) && IsSchemeChar(text[begin - 1])) --begin;
        while (begin < colon && !IsLetter(text[begin])) ++begin;
        if (colon - begin < 2) continue;
        const size_t from = begin + AfterScheme(segment.substr(begin));
        space = std::max(space, begin);
        while (space < seg_end && !IsSpace(text[space])) ++space;
        colon_seen = std::max(colon_seen, from);
        while (colon_seen < last_at &&
               (text[colon_seen] != ':' || !PasswordColon(text, colon_seen)))
          ++colon_seen;
        const std::string_view address = segment.substr(begin);
        const auto span =
            Decide(address, from - begin, AuthorityEnd(address, from - begin, space - begin),
                   last_at - begin, colon_seen < last_at);
        if (!span) continue;
        out.append(text.substr(copied, begin + span->begin - copied));
        out.append(mask);
        copied = begin + span->end;
        colon = copied;
      }
    }
    seg = seg_end + 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace platform
