#include "updater/core/settings.h"

#include <optional>

#include "updater/core/constants.h"
#include "updater/core/profile_file.h"
#include "updater/core/protected_password.h"
#include "updater/core/text_helpers.h"

namespace brelvo {

CSettings& CSettings::GetInstance() {
  static CSettings settings;
  return settings;
}

RgbColor CSettings::ParseColor(std::string_view text) {
  auto component = [text](char letter) {
    const std::size_t at = text.find(letter);
    if (text.empty() || at == std::string_view::npos) return 255;
    const std::size_t comma = text.find(',', at + 1);
    return static_cast<int>(ReadDecimalPrefix(text.substr(
        at + 1, comma == std::string_view::npos ? std::string_view::npos : comma - at - 1)));
  };
  return {component('R'), component('G'), component('B')};
}

ColorRef CSettings::MakeColor(const RgbColor& rgb) {
  return (static_cast<ColorRef>(rgb.red) & 0xFF) | (static_cast<ColorRef>(rgb.green) & 0xFF) << 8 |
         (static_cast<ColorRef>(rgb.blue) & 0xFF) << 16;
}

SettingsRect CSettings::ParseRect(std::string_view text) {
  std::int32_t parts[4] = {0, 0, 0, 0};
  std::size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    const std::size_t comma = text.find(',', start);
    parts[i] = ReadDecimalPrefix(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {parts[0], parts[1], parts[2], parts[3]};
}

std::string CSettings::GetProxyUserName() const {
  std::lock_guard lock(proxy_credentials_mu_);
  return proxy_user_name_;
}

std::string CSettings::GetProxyPassword() const {
  std::lock_guard lock(proxy_credentials_mu_);
  return proxy_password_;
}

void CSettings::SetProxyUserName(const std::string& v) {
  std::lock_guard lock(proxy_credentials_mu_);
  proxy_user_name_ = v;
}

void CSettings::SetProxyPassword(const std::string& v) {
  std::lock_guard lock(proxy_credentials_mu_);
  proxy_password_ = v;
}

bool CSettings::WriteProxySettings(const std::string& file) const {
  const std::string& target = file.empty() ? settings_file_ : file;
  ProfileFile ini = ProfileFile::Load(target);
  // A value that would not read back leaves the whole file as it was.
  return ini.Set(kProxySection, "TYPE", proxy_type_) &&
         ini.Set(kProxySection, "HTTP", proxy_http_) && ini.Set(kProxySection, "FTP", proxy_ftp_) &&
         ini.Set(kProxySection, "AUTOCONFIGURL", proxy_auto_config_url_) && !ini.Save(target);
}

bool CSettings::WriteProxyCredentials(const std::string& file) const {
  const std::optional<std::string> password = ProtectPassword(GetProxyPassword());
  if (!password) return false;
  ProfileFile ini = ProfileFile::Load(file);
  return ini.Set(kProxySection, "username", GetProxyUserName()) &&
         ini.Set(kProxySection, "password", *password) && !ini.Save(file);
}

}  // namespace brelvo
