// The worker's settings from conf.yml in the working folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pkg/base/log/filelog/config.h"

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
// ignored. The log level is parsed into the log's level here; one that names no level leaves the
// default (debug) and adds a line for the log to `notes` when given.
Config ParseConf(const std::string& yaml, std::vector<std::string>* notes = nullptr);

// The largest conf.yml that is read; a larger one is not parsed at all.
inline constexpr size_t kMaxConfSize = 1 << 20;

// A conf.yml as read, with a line for the log for each thing that was set aside.
struct ReadConfig {
  Config conf;
  std::vector<std::string> notes;
};

// Reads and decodes the conf.yml at `path`. A missing, empty or unreadable file gives the
// all-zero record silently; a file larger than kMaxConfSize is not read past that size and gives
// the all-zero record and a note. A value the worker cannot use (a log level that names no level)
// takes its default, with a note (ParseConf).
ReadConfig ReadConf(const std::string& path);

// ReadConf of "./conf.yml" in the working folder, kept as the process-wide record. Called once,
// before the worker starts.
void LoadConf();

// The record kept by LoadConf (all zero before).
const Config& conf();

// The notes of LoadConf, for the worker to log once its logger exists.
const std::vector<std::string>& confNotes();

}  // namespace pos::core::config
