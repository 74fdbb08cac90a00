// Reading the settings file into CSettings.

#include "platform/file_system.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/profile_file.h"
#include "updater/core/protected_password.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"

namespace brelvo {
namespace {

bool IsTrue(std::string_view v) { return LowerCaseCopy(v) == "true"; }

// Whether the text begins with a URL scheme followed by "://", such as "ftp://".
bool HasScheme(std::string_view v) {
  const std::size_t colon = v.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = v[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return false;
  }
  return true;
}

std::string FullPath(const std::string& v) { return CPaths::GetFullPath(v); }

// An address (an http or www text, or any "scheme://" text) stays as it is; anything else is a
// file and is made a full path.
std::string Location(const std::string& v) {
  if (CFunctions::GetInstance().IsUrl(v) || HasScheme(v)) return v;
  return FullPath(v);
}

}  // namespace

void CSettings::ReadSettingsFile(const std::string& path) {
  const ProfileFile ini = ProfileFile::Load(path);
  auto get = [&ini](std::string_view section, std::string_view key, std::string_view fallback) {
    return ini.Get(section, key).value_or(std::string(fallback));
  };
  auto color = [&](std::string_view section, std::string_view key, std::string_view fallback) {
    return MakeColor(ParseColor(get(section, key, fallback)));
  };
  auto number = [&](std::string_view section, std::string_view key, std::string_view fallback) {
    return ReadDecimalPrefix(get(section, key, fallback));
  };
  // %appname% and %approot% expand to what this reading has set so far.
  app_name_.clear();
  app_root_.clear();
  auto expanded = [this](const std::string& v) {
    return CPaths::GetInstance().ExpandVariables(v, app_name_, app_root_);
  };

  language_ = LowerCaseCopy(get(kUpdaterSection, "LANGUAGE", ""));
  run_mode_ = get(kUpdaterSection, "RUNMODE", "full");
  logo_small_ = FullPath(get(kUpdaterSection, "LOGOSMALL", ""));
  logo_large_ = FullPath(get(kUpdaterSection, "LOGOLARGE", ""));
  icon_ = FullPath(get(kUpdaterSection, "ICON", ""));
  custom_notify_ = IsTrue(get(kUpdaterSection, "CUSTOMNOTIFY", "false"));
  self_update_location_ = Location(get(kUpdaterSection, "SELFUPDATE", ""));
  link_color_link_ = color(kUpdaterSection, "LINKCOLORLINK", "R175,G175,B255");
  link_color_hover_ = color(kUpdaterSection, "LINKCOLORHOVER", "R0,G0,B255");

  update_url_ = Location(expanded(get(kUpdateInfoSection, "URL", "")));
  update_selector_ = Location(expanded(get(kUpdateInfoSection, "UPDATESELECTOR", "")));
  update_selector_digest_ = LowerCaseCopy(get(kUpdateInfoSection, "UPDATESELECTORSHA256", ""));
  server_timeout_ = number(kUpdateInfoSection, "SERVERTIMEOUT", "5000");

  app_name_ = get(kApplicationSection, "NAME", "UnknownApp");
  app_location_ = FullPath(expanded(get(kApplicationSection, "LOCATION", "")));
  const std::string root = get(kApplicationSection, "ROOT", "");
  if (root.empty()) {
    app_root_ = CPaths::GetLeftOfLast(app_location_, "\\");
  } else {
    app_root_ = root;  // %approot% in ROOT itself stands for its unexpanded value
    app_root_ = FullPath(expanded(root));
  }
  app_version_ = expanded(get(kApplicationSection, "VERSION", "0.0.0.0"));
  app_version_from_file_ =
      !app_version_.empty() && platform::InfoOf(ToNativePath(app_version_)).IsRegular();
  if (app_version_from_file_) {
    app_version_ = CFunctions::GetInstance().GetFileVersion(app_version_);
  }

  check_connection_ = IsTrue(get(kConnectionSection, "CHECKCONNECTION", "false"));
  ftp_user_name_ = get(kConnectionSection, "FTPUSERNAME", "");
  ftp_password_ = ReadPasswordValue(get(kConnectionSection, "FTPPASSWORD", ""));
  http_user_name_ = get(kConnectionSection, "HTTPUSERNAME", "");
  http_password_ = ReadPasswordValue(get(kConnectionSection, "HTTPPASSWORD", ""));

  SetProxyUserName(get(kProxySection, "USERNAME", ""));
  SetProxyPassword(ReadPasswordValue(get(kProxySection, "PASSWORD", "")));
  proxy_type_ = LowerCaseCopy(get(kProxySection, "TYPE", ""));
  proxy_http_ = get(kProxySection, "HTTP", "");
  proxy_ftp_ = get(kProxySection, "FTP", "");
  proxy_auto_config_url_ = get(kProxySection, "AUTOCONFIGURL", "");

  skin_ = FullPath(get(kNotifySection, "SKIN", ""));
  title_color_ = color(kNotifySection, "TITLECOLOR", "R255,G255,B255");
  title_rect_ = ParseRect(get(kNotifySection, "TITLERECT", "0,0,0,0"));
  description_rect_ = ParseRect(get(kNotifySection, "DESCRIPTIONRECT", "0,0,0,0"));
  close_rect_ = ParseRect(get(kNotifySection, "CLOSERECT", "0,0,0,0"));
  title_font_face_ = get(kNotifySection, "TITLEFONTFACE", "Verdana");
  title_font_size_ = number(kNotifySection, "TITLEFONTSIZE", "12");
  title_font_style_ = get(kNotifySection, "TITLEFONTSTYLE", "");
  speed_fade_in_ = number(kNotifySection, "SPEEDFADEIN", "10");
  speed_fade_out_ = number(kNotifySection, "SPEEDFADEOUT", "10");
  show_time_ = number(kNotifySection, "SHOWTIME", "30");
  transparency_ = number(kNotifySection, "TRANSPARENCY", "200");
  transparent_color_ = color(kNotifySection, "TRANSPARENTCOLOR", "R255,G0,B255");

  settings_file_ = path;
}

}  // namespace brelvo
