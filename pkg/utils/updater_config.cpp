#include "pkg/utils/updater_config.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "pkg/utils/exec_dir.h"
#include "platform/durable_write.h"
#include "platform/encoding.h"
#include "platform/file_system.h"

namespace pos::utils {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTripleQuote = "\"\"\"";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A line of a value in """ that the updater would take for the value's last line: it ends in """
// (blanks after them aside; the CR of a CR LF is the line's end).
bool ClosesValue(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line.ends_with(kTripleQuote);
}

Error Refused(std::string_view why) {
  return Error(fmt::format("{}: the updater would not read it back, refused", why));
}

struct Key {
  std::string_view name;
  std::string value;
};

Status Section(std::string& out, std::string_view name, std::initializer_list<Key> keys) {
  out += fmt::format("[{}]\r\n", name);
  for (const auto& [k, v] : keys) {
    auto enclosed = EncloseIniValue(v);
    if (!enclosed) return Fail(Wrap(fmt::format("the value of {}", k), enclosed.error()));
    out += fmt::format("{}={}\r\n", k, *enclosed);
  }
  out += "\r\n";
  return {};
}

Error CodeError(const std::error_code& ec, std::string_view what) {
  return Error::FromCode(ec, what);
}

}  // namespace

Result<std::string> EncloseIniValue(std::string_view v) {
  if (v.find_first_of("\n`") != std::string_view::npos) {
    // Every line but the last must leave the value open.
    for (std::size_t start = 0, nl; (nl = v.find('\n', start)) != std::string_view::npos;
         start = nl + 1) {
      if (ClosesValue(v.substr(start, nl - start)))
        return Fail(Refused("a line of it ends in \"\"\" before a line break"));
    }
    return fmt::format("\"\"\"{}\"\"\"", v);
  }
  if (v.find_first_of("#;") != std::string_view::npos) return fmt::format("`{}`", v);
  if (!v.empty() && (IsSpace(v.front()) || IsSpace(v.back()))) {
    if (v.starts_with("\"\"")) return Fail(Refused("it starts with two double quotes"));
    return fmt::format("\"{}\"", v);
  }
  if (v.starts_with(kTripleQuote)) return Fail(Refused("it starts with \"\"\""));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
    return Fail(Refused("it is in double quotes"));
  return std::string(v);
}

Result<std::string> UpdaterIniText(const UpdaterConfig& c) {
  std::string out;
  Status st =
      Section(out, "UPDATER",
              {{"language", c.Language}, {"runmode", c.RunMode}, {"selfupdate", c.SelfUpdate}});
  if (st)
    st = Section(out, "UPDATEINFO",
                 {{"url", c.URL}, {"servertimeout", std::to_string(c.ServerTimeout)}});
  if (st)
    st = Section(out, "APPLICATION",
                 {{"name", c.Name}, {"version", c.Version}, {"location", c.Location}});
  if (st)
    st = Section(out, "CONNECTION", {{"checkconnection", c.CheckConnection ? "true" : "false"}});
  if (st) st = Section(out, "PROXY", {{"type", c.ProxyType}});
  if (!st) return Fail(st.error());
  return out;
}

Result<std::string> UpdaterIniBytes(const UpdaterConfig& cfg) {
  auto text = UpdaterIniText(cfg);
  if (!text) return Fail(Wrap("failed to write ini to buffer", text.error()));
  auto gbk = platform::FromUtf8(*text, "GBK");
  if (!gbk) return Fail(Wrap("failed to convert to gb2312", CodeError(gbk.error(), "iconv")));
  return *std::move(gbk);
}

Status WriteUpdaterConfig(const std::string& exec_dir, const UpdaterConfig& cfg) {
  const fs::path dir = fs::path(exec_dir) / "update";
  if (std::error_code ec = platform::MakeFolderPath(dir.string()))
    return Fail(
        Wrap("failed to create update dir", CodeError(ec, fmt::format("mkdir {}", dir.string()))));
  auto gbk = UpdaterIniBytes(cfg);
  if (!gbk) return Fail(gbk.error());
  // The address may carry the update server's login: only the owner (the station and the updater
  // it starts) reads the file. The durable write keeps the mode of the file it replaces, so an
  // older file is narrowed first (a missing one is made with that mode).
  const fs::path path = dir / "updater.ini";
  if (std::error_code ec = platform::SetMode(path.string(), 0600);
      ec && ec != std::errc::no_such_file_or_directory)
    return Fail(
        Wrap("failed to write updater.ini", CodeError(ec, fmt::format("chmod {}", path.string()))));
  if (auto err = platform::WriteFileDurably(path.string(), *gbk, 0600))
    return Fail(Wrap("failed to write updater.ini",
                     CodeError(err, fmt::format("write {}", path.string()))));
  return {};
}

Status CreateUpdaterConfig(const UpdaterConfig& cfg) {
  auto dir = GetExecDir();
  if (!dir) return Fail(Wrap("failed to get exec dir", dir.error()));
  return WriteUpdaterConfig(*dir, cfg);
}

}  // namespace pos::utils
