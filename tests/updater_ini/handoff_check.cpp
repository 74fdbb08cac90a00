#include "tests/updater_ini/handoff_check.h"

#include <array>

namespace updater_ini {

using pos::utils::UpdaterConfig;

std::span<const Field> Fields() {
  static constexpr std::array<Field, 8> kFields = {{
      {"updater", "language", &UpdaterConfig::Language},
      {"updater", "runmode", &UpdaterConfig::RunMode},
      {"updater", "selfupdate", &UpdaterConfig::SelfUpdate},
      {"updateinfo", "url", &UpdaterConfig::URL},
      {"application", "name", &UpdaterConfig::Name},
      {"application", "version", &UpdaterConfig::Version},
      {"application", "location", &UpdaterConfig::Location},
      {"proxy", "type", &UpdaterConfig::ProxyType},
  }};
  return kFields;
}

std::map<std::pair<std::string, std::string>, std::string> WhatTheUpdaterMustRead(
    const UpdaterConfig& cfg) {
  std::map<std::pair<std::string, std::string>, std::string> want;
  for (const Field& f : Fields()) want[{f.section, f.key}] = cfg.*f.member;
  want[{"updateinfo", "servertimeout"}] = std::to_string(cfg.ServerTimeout);
  want[{"connection", "checkconnection"}] = cfg.CheckConnection ? "true" : "false";
  return want;
}

}  // namespace updater_ini
