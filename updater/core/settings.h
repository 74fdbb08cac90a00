// The updater's settings: the settings file updater.ini, overridden by the command line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "updater/core/command_line_parser.h"

namespace brelvo {

// A Windows colour value: red in bits 0-7, green in 8-15, blue in 16-23.
using ColorRef = std::uint32_t;

// Colour components as read from a settings text such as "R175,G175,B255".
struct RgbColor {
  int red = 255;
  int green = 255;
  int blue = 255;
};

// A rectangle of the notifier's layout.
struct SettingsRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const SettingsRect&) const = default;
};

// The settings singleton. The start-up fills it on the main thread (ReadSettingsFile, then
// ParseCommandLine) before other threads run; afterwards it is read through the getters. The proxy
// user name and password are guarded, since the authentication dialog may set them while a
// transfer thread reads them; the other setters run only while no update runs.
//
// The update description location is kept with its credential markers ("%ftpusername%" and the
// like) unreplaced: credentials are put in only where an address is handed to a transfer.
class CSettings {
 public:
  // The one settings object, made empty on the first call.
  static CSettings& GetInstance();

  // Reads every key of the settings file and records the path (settings_read.cpp; it expands and
  // completes values through CPaths::ExpandVariables (with the name and root read so far),
  // CPaths::GetFullPath, CPaths::GetLeftOfLast,
  // CFunctions::IsUrl and CFunctions::GetFileVersion).
  // A missing file or key gives the key's default; a key present with an empty value gives the
  // empty value. Runs after the system paths are set up, before the update paths.
  void ReadSettingsFile(const std::string& path);

  // Defines the 21 command-line options on the parser, in their fixed order.
  static void RegisterOptions(CommandLineParser& parser);

  // Parses the command line only for its -settingsfile value; the empty text without one.
  // Throws the parser's exceptions.
  static std::string GetSettingsFileOption(std::string_view command_line);

  // Parses the command line and stores the options' values over those of the file. Throws the
  // parser's exceptions before anything is stored.
  void ParseCommandLine(std::string_view command_line);

  // Stores the values of the given options of a parsed command line, in order of appearance.
  void StoreOptions(const CommandLineParser& parser);

  // The command line with the values of -ftppassword and -httppassword replaced by "***"
  // wherever the parser recognises them, for the log and the parameter-error dialog.
  static std::string MaskCommandLinePasswords(std::string_view command_line);

  // Writes [PROXY] TYPE, HTTP, FTP and AUTOCONFIGURL from the current fields into the file, or
  // into the settings file that was read when `file` is empty. False when the write failed.
  bool WriteProxySettings(const std::string& file) const;

  // Writes [PROXY] username and password (in protected form) from the current fields into the
  // file. False when the password cannot be protected or the file cannot be written; no clear
  // password is ever written.
  bool WriteProxyCredentials(const std::string& file) const;

  // "R..,G..,B.." in any order, upper-case letters only; a missing letter leaves 255.
  static RgbColor ParseColor(std::string_view text);
  // The colour value from the low 8 bits of each component.
  static ColorRef MakeColor(const RgbColor& rgb);
  // "left,top,right,bottom"; missing pieces read 0, pieces after the fourth are ignored.
  static SettingsRect ParseRect(std::string_view text);

  std::string GetSettingsFile() const { return settings_file_; }
  std::string GetLanguage() const { return language_; }
  std::string GetRunMode() const { return run_mode_; }
  std::string GetLogoLarge() const { return logo_large_; }
  std::string GetLogoSmall() const { return logo_small_; }
  std::string GetIcon() const { return icon_; }
  std::string GetSelfUpdateLocation() const { return self_update_location_; }
  std::string GetUpdateUrl() const { return update_url_; }
  std::string GetUpdateSelector() const { return update_selector_; }
  // [UPDATEINFO] UPDATESELECTORSHA256: the SHA-256 digest (hex) that the update-selector plug-in
  // must have to be loaded; empty: no plug-in is loaded.
  std::string GetUpdateSelectorDigest() const { return update_selector_digest_; }
  std::string GetAppName() const { return app_name_; }
  std::string GetAppVersion() const { return app_version_; }
  // Whether the version stands for a file's own version: the settings file's VERSION named an
  // existing file (the version is then that file's) and no -appversion replaced it.
  bool GetAppVersionFromFile() const { return app_version_from_file_; }
  std::string GetAppLocation() const { return app_location_; }
  std::string GetAppRoot() const { return app_root_; }
  std::string GetFtpUserName() const { return ftp_user_name_; }
  std::string GetFtpPassword() const { return ftp_password_; }
  std::string GetHttpUserName() const { return http_user_name_; }
  std::string GetHttpPassword() const { return http_password_; }
  std::string GetProxyUserName() const;
  std::string GetProxyPassword() const;
  std::string GetProxyType() const { return proxy_type_; }
  std::string GetProxyHttp() const { return proxy_http_; }
  std::string GetProxyFtp() const { return proxy_ftp_; }
  std::string GetProxyAutoConfigUrl() const { return proxy_auto_config_url_; }
  std::int32_t GetServerTimeout() const { return server_timeout_; }
  bool GetCheckConnection() const { return check_connection_; }
  bool GetCustomNotify() const { return custom_notify_; }
  ColorRef GetLinkColorLink() const { return link_color_link_; }
  ColorRef GetLinkColorHover() const { return link_color_hover_; }
  std::string GetSkin() const { return skin_; }
  ColorRef GetTitleColor() const { return title_color_; }
  std::string GetTitleFontFace() const { return title_font_face_; }
  std::int32_t GetTitleFontSize() const { return title_font_size_; }
  std::string GetTitleFontStyle() const { return title_font_style_; }
  SettingsRect GetTitleRect() const { return title_rect_; }
  SettingsRect GetDescriptionRect() const { return description_rect_; }
  SettingsRect GetCloseRect() const { return close_rect_; }
  std::int32_t GetSpeedFadeIn() const { return speed_fade_in_; }
  std::int32_t GetSpeedFadeOut() const { return speed_fade_out_; }
  std::int32_t GetShowTime() const { return show_time_; }
  std::int32_t GetTransparency() const { return transparency_; }
  ColorRef GetTransparentColor() const { return transparent_color_; }

  // Setters used by the language, proxy settings and authentication dialogs; they change only
  // this object, the callers write the file.
  void SetLanguage(const std::string& v) { language_ = v; }
  void SetProxyUserName(const std::string& v);
  void SetProxyPassword(const std::string& v);
  void SetProxyType(const std::string& v) { proxy_type_ = v; }
  void SetProxyHttp(const std::string& v) { proxy_http_ = v; }
  void SetProxyFtp(const std::string& v) { proxy_ftp_ = v; }
  void SetProxyAutoConfigUrl(const std::string& v) { proxy_auto_config_url_ = v; }

  CSettings(const CSettings&) = delete;
  CSettings& operator=(const CSettings&) = delete;

 private:
  CSettings() = default;

  std::string settings_file_;
  std::string language_;
  std::string run_mode_;
  std::string logo_large_;
  std::string logo_small_;
  std::string icon_;
  std::string self_update_location_;
  std::string update_url_;
  std::string update_selector_;
  std::string update_selector_digest_;
  std::string app_name_;
  std::string app_version_;
  bool app_version_from_file_ = false;
  std::string app_location_;
  std::string app_root_;
  std::string ftp_user_name_;
  std::string ftp_password_;
  std::string http_user_name_;
  std::string http_password_;
  mutable std::mutex proxy_credentials_mu_;
  std::string proxy_user_name_;  // guarded by proxy_credentials_mu_
  std::string proxy_password_;   // guarded by proxy_credentials_mu_
  std::string proxy_type_;
  std::string proxy_http_;
  std::string proxy_ftp_;
  std::string proxy_auto_config_url_;
  std::int32_t server_timeout_ = 0;
  bool check_connection_ = false;
  bool custom_notify_ = false;
  ColorRef link_color_link_ = 0;
  ColorRef link_color_hover_ = 0;
  std::string skin_;
  ColorRef title_color_ = 0;
  std::string title_font_face_;
  std::int32_t title_font_size_ = 0;
  std::string title_font_style_;
  SettingsRect title_rect_;
  SettingsRect description_rect_;
  SettingsRect close_rect_;
  std::int32_t speed_fade_in_ = 0;
  std::int32_t speed_fade_out_ = 0;
  std::int32_t show_time_ = 0;
  std::int32_t transparency_ = 0;
  ColorRef transparent_color_ = 0;
};

}  // namespace brelvo
