#include "updater/core/address_masking.h"

#include "platform/url_user_info.h"

namespace brelvo {
namespace {

constexpr std::string_view kMask = "***";
constexpr std::size_t kNone = std::string_view::npos;

std::string Masked(std::string_view text, std::size_t from, std::size_t at) {
  std::string out(text.substr(0, from));
  out += kMask;
  out += text.substr(at);
  return out;
}

}  // namespace

std::string MaskAddress(std::string_view address, AddressUse use) {
  if (use == AddressUse::kProxy) {
    std::size_t from = platform::AfterScheme(address);
    if (from == kNone || address.substr(0, from).find("://") == kNone) from = 0;
    const std::size_t at = address.rfind('@');
    if (at == kNone || at <= from) return std::string(address);
    return Masked(address, from, at);
  }
  const auto span = platform::FindUserInfo(address, address.size(), address.size());
  return span ? Masked(address, span->begin, span->end) : std::string(address);
}

std::string MaskAddressesInText(std::string_view text) {
  return platform::MaskUserInfoInText(text, "\r\n", kMask);
}

}  // namespace brelvo
