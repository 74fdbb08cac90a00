// The worker's settings from conf.yml in the working folder.
#pragma once

#include <string>

#include "pkg/log/filelog/config.h"

namespace pos::core::config {

using LoggerConfig = pos::log::filelog::LoggerConfig;

struct Config {
  bool debug = false;         // read and not used
  LoggerConfig logger;        // the worker's logger
  bool cancelActive = false;  // given to the main page as "cancel_active"
  bool verifyCert = true;     // check the proxy service's certificate (off is logged as a warning)
  std::string proxyCaFile;    // extra trusted CA certificates (PEM) for the proxy link; empty: none
};

// Decodes conf.yml text leniently: text that is not YAML gives the all-zero record, a value of
// the wrong type leaves its key at the zero value while the others are taken, unknown keys are
// ignored.
Config ParseConf(const std::string& yaml);

// Reads "./conf.yml" from the working folder and keeps it as the process-wide record. A missing,
// empty or unreadable file gives the all-zero record. Called once, before the worker starts.
void LoadConf();

// The record kept by LoadConf (all zero before).
const Config& conf();

}  // namespace pos::core::config
