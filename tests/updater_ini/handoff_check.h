// What the updater must read from the settings file that the station writes for a release.
#pragma once

#include <map>
#include <span>
#include <string>
#include <utility>

#include "pkg/utils/updater_config.h"

namespace updater_ini {

// A text field of the station's settings and the key that holds it.
struct Field {
  const char* section;
  const char* key;
  std::string pos::utils::UpdaterConfig::*member;
};

// The eight text fields, in the file's order.
std::span<const Field> Fields();

// Every key of the file with its value, by lower-case section and key name, as
// brelvo::ProfileFile::AllValues gives them.
std::map<std::pair<std::string, std::string>, std::string> WhatTheUpdaterMustRead(
    const pos::utils::UpdaterConfig& cfg);

}  // namespace updater_ini
