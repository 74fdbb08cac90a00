// Reading the settings file into CSettings.
#include <filesystem>
#include <system_error>

#include "updater/core/functions.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/profile_file.h"
#include "updater/core/protected_password.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"

namespace brelvo {
namespace {

// The settings file's sections.
constexpr std::string_view kUpdater = "UPDATER";
constexpr std::string_view kUpdateInfo = "UPDATEINFO";
constexpr std::string_view kApplication = "APPLICATION";
constexpr std::string_view kConnection = "CONNECTION";
constexpr std::string_view kProxy = "PROXY";
constexpr std::string_view kNotify = "NOTIFY";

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

  language_ = LowerCaseCopy(get(kUpdater, "LANGUAGE", ""));
  run_mode_ = get(kUpdater, "RUNMODE", "full");
  logo_small_ = FullPath(get(kUpdater, "LOGOSMALL", ""));
  logo_large_ = FullPath(get(kUpdater, "LOGOLARGE", ""));
  icon_ = FullPath(get(kUpdater, "ICON", ""));
  custom_notify_ = IsTrue(get(kUpdater, "CUSTOMNOTIFY", "false"));
  self_update_location_ = Location(get(kUpdater, "SELFUPDATE", ""));
  link_color_link_ = color(kUpdater, "LINKCOLORLINK", "R175,G175,B255");
  link_color_hover_ = color(kUpdater, "LINKCOLORHOVER", "R0,G0,B255");

  update_url_ = Location(expanded(get(kUpdateInfo, "URL", "")));
  update_selector_ = Location(expanded(get(kUpdateInfo, "UPDATESELECTOR", "")));
  update_selector_digest_ = LowerCaseCopy(get(kUpdateInfo, "UPDATESELECTORSHA256", ""));
  server_timeout_ = number(kUpdateInfo, "SERVERTIMEOUT", "5000");

  app_name_ = get(kApplication, "NAME", "UnknownApp");
  app_location_ = FullPath(expanded(get(kApplication, "LOCATION", "")));
  const std::string root = get(kApplication, "ROOT", "");
  if (root.empty()) {
    app_root_ = CPaths::GetLeftOfLast(app_location_, "\\");
  } else {
    app_root_ = root;  // %approot% in ROOT itself stands for its unexpanded value
    app_root_ = FullPath(expanded(root));
  }
  app_version_ = expanded(get(kApplication, "VERSION", "0.0.0.0"));
  std::error_code ec;
  app_version_from_file_ =
      !app_version_.empty() && std::filesystem::is_regular_file(ToNativePath(app_version_), ec);
  if (app_version_from_file_) {
    app_version_ = CFunctions::GetInstance().GetFileVersion(app_version_);
  }

  check_connection_ = IsTrue(get(kConnection, "CHECKCONNECTION", "false"));
  ftp_user_name_ = get(kConnection, "FTPUSERNAME", "");
  ftp_password_ = ReadPasswordValue(get(kConnection, "FTPPASSWORD", ""));
  http_user_name_ = get(kConnection, "HTTPUSERNAME", "");
  http_password_ = ReadPasswordValue(get(kConnection, "HTTPPASSWORD", ""));

  SetProxyUserName(get(kProxy, "USERNAME", ""));
  SetProxyPassword(ReadPasswordValue(get(kProxy, "PASSWORD", "")));
  proxy_type_ = LowerCaseCopy(get(kProxy, "TYPE", ""));
  proxy_http_ = get(kProxy, "HTTP", "");
  proxy_ftp_ = get(kProxy, "FTP", "");
  proxy_auto_config_url_ = get(kProxy, "AUTOCONFIGURL", "");

  skin_ = FullPath(get(kNotify, "SKIN", ""));
  title_color_ = color(kNotify, "TITLECOLOR", "R255,G255,B255");
  title_rect_ = ParseRect(get(kNotify, "TITLERECT", "0,0,0,0"));
  description_rect_ = ParseRect(get(kNotify, "DESCRIPTIONRECT", "0,0,0,0"));
  close_rect_ = ParseRect(get(kNotify, "CLOSERECT", "0,0,0,0"));
  title_font_face_ = get(kNotify, "TITLEFONTFACE", "Verdana");
  title_font_size_ = number(kNotify, "TITLEFONTSIZE", "12");
  title_font_style_ = get(kNotify, "TITLEFONTSTYLE", "");
  speed_fade_in_ = number(kNotify, "SPEEDFADEIN", "10");
  speed_fade_out_ = number(kNotify, "SPEEDFADEOUT", "10");
  show_time_ = number(kNotify, "SHOWTIME", "30");
  transparency_ = number(kNotify, "TRANSPARENCY", "200");
  transparent_color_ = color(kNotify, "TRANSPARENTCOLOR", "R255,G0,B255");

  settings_file_ = path;
}

}  // namespace brelvo
