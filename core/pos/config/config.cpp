/*
 * Turns the text of conf.yml into a Config, starting from the defaults and overwriting the keys
 * whose values can be used. ReadConf bounds the file's size and hands the text to ParseConf, which
 * passes the nested maps to the decode helpers; these fill their fields through Take. LoadConf
 * stores the result in one process-wide record, and conf() and confNotes() return references into
 * it.
 */
#include "core/pos/config/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <fstream>

#include "pkg/base/quote.h"

namespace pos::core::config {

namespace {

using pos::log::filelog::EncoderConfig;
using pos::log::filelog::FileConfig;

// Built at first use, so conf() works even before LoadConf, and references into it last until the
// program ends. It has no lock: LoadConf must finish before other threads read.
ReadConfig& Stored() {
  static ReadConfig c;
  return c;
}

// Sets `out` from `node[key]` when it holds a value of the right type; else leaves it alone.
template <class T>
void Take(const YAML::Node& node, const char* key, T& out) {
  if (!node.IsMap()) return;
  YAML::Node v = node[key];
  if (!v || !v.IsScalar()) return;
  try {
    // A failed conversion throws before the assignment, so "maxSize: big" leaves `out` as it was.
    out = v.as<T>();
  } catch (const YAML::Exception&) {
  }
}

FileConfig DecodeFile(const YAML::Node& n) {
  FileConfig f;
  Take(n, "dir", f.dir);
  Take(n, "name", f.name);
  Take(n, "maxSize", f.maxSize);
  Take(n, "maxBackup", f.maxBackup);
  Take(n, "maxAge", f.maxAge);
  Take(n, "compress", f.compress);
  return f;
}

EncoderConfig DecodeEncoder(const YAML::Node& n) {
  EncoderConfig e;
  Take(n, "timeKey", e.timeKey);
  Take(n, "levelKey", e.levelKey);
  Take(n, "nameKey", e.nameKey);
  Take(n, "callerKey", e.callerKey);
  Take(n, "functionKey", e.functionKey);
  Take(n, "messageKey", e.messageKey);
  Take(n, "stacktraceKey", e.stacktraceKey);
  Take(n, "lineEnding", e.lineEnding);
  Take(n, "levelEncoder", e.levelEncoder);
  Take(n, "timeEncoder", e.timeEncoder);
  // A scalar timeEncoder is taken by the line above. A map such as {layout: "%H:%M"} is no scalar,
  // so that line skips it and the layout is read here.
  if (YAML::Node t = n["timeEncoder"]; t && t.IsMap()) Take(t, "layout", e.timeLayout);
  Take(n, "durationEncoder", e.durationEncoder);
  Take(n, "callerEncoder", e.callerEncoder);
  Take(n, "nameEncoder", e.nameEncoder);
  Take(n, "consoleSeparator", e.consoleSeparator);
  // An absent line ending is the default line feed, as in the encoder's own defaults.
  if (e.lineEnding.empty()) e.lineEnding = "\n";
  return e;
}

// The level is taken as text and parsed here, once; one that names no level leaves the default,
// with a note.
LoggerConfig DecodeLogger(const YAML::Node& n, std::vector<std::string>* notes) {
  LoggerConfig l;
  if (!n.IsMap()) return l;
  std::string level;
  Take(n, "level", level);
  // Still empty when the key is missing or not a scalar, as in "level: [x]"; the default then
  // stays without a note.
  if (!level.empty()) {
    if (auto lv = pos::log::filelog::ParseLevel(level)) {
      l.level = *lv;
    } else if (notes) {
      notes->push_back(
          fmt::format("conf.yml: logger level {} names no level: the default level debug is used",
                      Quote(level)));
    }
  }
  Take(n, "hideCaller", l.hideCaller);
  Take(n, "encoder", l.encoder);
  Take(n, "enableConsole", l.enableConsole);
  if (YAML::Node f = n["file"]; f && f.IsMap()) l.file = DecodeFile(f);
  // DecodeEncoder starts from a fresh EncoderConfig, so keys left out of a given map stay at that
  // type's own initial values.
  if (YAML::Node e = n["encoderConfig"]; e && e.IsMap()) l.encoderConfig = DecodeEncoder(e);
  return l;
}

}  // namespace

Config ParseConf(const std::string& yaml, std::vector<std::string>* notes) {
  Config c;
  YAML::Node root;
  try {
    root = YAML::Load(yaml);
  } catch (const YAML::Exception&) {
    return c;
  }
  if (!root.IsMap()) return c;
  Take(root, "debug", c.debug);
  Take(root, "cancelActive", c.cancelActive);
  Take(root, "verifyCert", c.verifyCert);
  Take(root, "proxyCaFile", c.proxyCaFile);
  if (YAML::Node l = root["logger"]; l && l.IsMap()) c.logger = DecodeLogger(l, notes);
  return c;
}

ReadConfig ReadConf(const std::string& path) {
  ReadConfig out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  // The extra byte tells a file of exactly 1048576 bytes, which is parsed, from a longer one,
  // which fills all 1048577 and is set aside.
  std::string text(kMaxConfSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxConfSize) {
    out.notes.push_back(fmt::format(
        "conf.yml is larger than {} bytes: it is not read, every setting takes its default",
        kMaxConfSize));
    return out;
  }
  if (text.empty()) return out;
  out.conf = ParseConf(text, &out.notes);
  return out;
}

void LoadConf() { Stored() = ReadConf("./conf.yml"); }

const Config& conf() { return Stored().conf; }

const std::vector<std::string>& confNotes() { return Stored().notes; }

}  // namespace pos::core::config
