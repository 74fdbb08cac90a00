// The updater's command-line options and how their values are stored.
#include <array>
#include <utility>

#include "updater/core/constants.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"

namespace brelvo {
namespace {

struct OptionDefinition {
  std::string_view name;
  bool expects_value;
  int type;
};

// The 21 options in registration order.
constexpr std::array<OptionDefinition, 21> kOptions = {{
    {kSwitchLanguage, true, kValueText},
    {kSwitchUpdateFile, true, kValueText},
    {kSwitchTimeout, true, kValueInteger},
    {kSwitchAppName, true, kValueText},
    {kSwitchAppVersion, true, kValueText},
    {kSwitchAppLocation, true, kValueText},
    {kSwitchAppRoot, true, kValueText},
    {kSwitchMode, true, kValueText},
    {kSwitchFtpUserName, true, kValueText},
    {kSwitchFtpPassword, true, kValueText},
    {kSwitchHttpUserName, true, kValueText},
    {kSwitchHttpPassword, true, kValueText},
    {kSwitchCheckConnection, true, kValueBoolean},
    {kSwitchSelfUpdateLocation, true, kValueText},
    {kSwitchUpdateSelector, true, kValueText},
    {kSwitchSettingsFile, true, kValueText},
    {kSwitchRestore, false, kValueText},
    {kSwitchProxySettings, false, kValueText},
    {kSwitchService, false, kValueText},
    {kSwitchLog, false, kValueText},
    {kSwitchCheckForUpdates, false, kValueText},
}};

}  // namespace

void CSettings::RegisterOptions(CommandLineParser& parser) {
  for (const OptionDefinition& o : kOptions) {
    parser.AddParameter({std::string(o.name), "", o.expects_value, o.type});
  }
}

std::string CSettings::GetSettingsFileOption(std::string_view command_line) {
  CommandLineParser parser;
  RegisterOptions(parser);
  parser.Parse(command_line);
  for (int i = 0; i < parser.GetGivenCount(); ++i) {
    const CommandLineParameter given = parser.GetGivenParameter(i);
    if (given.name == kSwitchSettingsFile) return given.value;
  }
  return {};
}

void CSettings::ParseCommandLine(std::string_view command_line) {
  CommandLineParser parser;
  RegisterOptions(parser);
  parser.Parse(command_line);
  StoreOptions(parser);
}

void CSettings::StoreOptions(const CommandLineParser& parser) {
  // The text options, stored as typed: no letter-case change, expansion or full-path step.
  const std::pair<std::string_view, std::string CSettings::*> text_options[] = {
      {kSwitchLanguage, &CSettings::language_},
      {kSwitchUpdateFile, &CSettings::update_url_},
      {kSwitchAppName, &CSettings::app_name_},
      {kSwitchAppVersion, &CSettings::app_version_},
      {kSwitchAppLocation, &CSettings::app_location_},
      {kSwitchAppRoot, &CSettings::app_root_},
      {kSwitchMode, &CSettings::run_mode_},
      {kSwitchFtpUserName, &CSettings::ftp_user_name_},
      {kSwitchFtpPassword, &CSettings::ftp_password_},
      {kSwitchHttpUserName, &CSettings::http_user_name_},
      {kSwitchHttpPassword, &CSettings::http_password_},
      {kSwitchSelfUpdateLocation, &CSettings::self_update_location_},
      {kSwitchUpdateSelector, &CSettings::update_selector_},
  };
  for (int i = 0; i < parser.GetGivenCount(); ++i) {
    const CommandLineParameter given = parser.GetGivenParameter(i);
    if (given.name == kSwitchTimeout) {
      server_timeout_ = ReadDecimalPrefix(given.value);
    } else if (given.name == kSwitchAppVersion) {
      app_version_from_file_ = false;
    } else if (given.name == kSwitchCheckConnection) {
      check_connection_ = LowerCaseCopy(given.value) == "true";
    }
    for (const auto& [name, field] : text_options) {
      if (given.name == name) this->*field = given.value;
    }
    // -settingsfile and the five mode flags store nothing.
  }
}

std::string CSettings::MaskCommandLinePasswords(std::string_view command_line) {
  CommandLineParser parser;
  RegisterOptions(parser);
  return parser.MaskValues(command_line, [](const CommandLineParameter& p) {
    return p.name == kSwitchFtpPassword || p.name == kSwitchHttpPassword;
  });
}

}  // namespace brelvo
