#include "pkg/utils/updater_config.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "pkg/utils/exec_dir.h"
#include "platform/encoding.h"

namespace pos::utils {

namespace fs = std::filesystem;

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void Section(std::string& out, std::string_view name,
             std::initializer_list<std::pair<std::string_view, std::string>> keys) {
  out += fmt::format("[{}]\r\n", name);
  for (const auto& [k, v] : keys) out += fmt::format("{}={}\r\n", k, EncloseIniValue(v));
  out += "\r\n";
}

Error CodeError(const std::error_code& ec, std::string_view what) {
  return Error::FromErrno(ec.value(), what);
}

}  // namespace

std::string EncloseIniValue(std::string_view v) {
  if (v.find_first_of("\n`") != std::string_view::npos) return fmt::format("\"\"\"{}\"\"\"", v);
  if (v.find_first_of("#;") != std::string_view::npos) return fmt::format("`{}`", v);
  if (!v.empty() && (IsSpace(v.front()) || IsSpace(v.back()))) return fmt::format("\"{}\"", v);
  return std::string(v);
}

std::string UpdaterIniText(const UpdaterConfig& c) {
  std::string out;
  Section(out, "UPDATER",
          {{"language", c.Language}, {"runmode", c.RunMode}, {"selfupdate", c.SelfUpdate}});
  Section(out, "UPDATEINFO", {{"url", c.URL}, {"servertimeout", std::to_string(c.ServerTimeout)}});
  Section(out, "APPLICATION", {{"name", c.Name}, {"version", c.Version}, {"location", c.Location}});
  Section(out, "CONNECTION", {{"checkconnection", c.CheckConnection ? "true" : "false"}});
  Section(out, "PROXY", {{"type", c.ProxyType}});
  return out;
}

Status WriteUpdaterConfig(const std::string& exec_dir, const UpdaterConfig& cfg) {
  const fs::path dir = fs::path(exec_dir) / "update";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return Fail(
        Wrap("failed to create update dir", CodeError(ec, fmt::format("mkdir {}", dir.string()))));
  auto gbk = platform::FromUtf8(UpdaterIniText(cfg), "GBK");
  if (!gbk) return Fail(Wrap("failed to convert to gb2312", CodeError(gbk.error(), "iconv")));

  static std::atomic<uint64_t> seq{0};
  const fs::path final_path = dir / "updater.ini";
  const fs::path tmp = dir / fmt::format(".updater.ini.{:x}.{}", std::random_device{}(), seq++);
  auto write_error = [&](const std::error_code& e, std::string_view what) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return Fail(Wrap("failed to write updater.ini", CodeError(e, what)));
  };
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      return write_error(std::error_code(errno, std::generic_category()),
                         fmt::format("open {}", tmp.string()));
    out.write(gbk->data(), static_cast<std::streamsize>(gbk->size()));
    out.close();
    if (!out)
      return write_error(std::error_code(errno, std::generic_category()),
                         fmt::format("write {}", tmp.string()));
  }
  // The address may carry the update server's login: only the owner (the station and the updater
  // it starts) reads the file.
  fs::permissions(tmp, fs::perms(0600), ec);
  if (ec) return write_error(ec, fmt::format("chmod {}", tmp.string()));
  fs::rename(tmp, final_path, ec);
  if (ec) return write_error(ec, fmt::format("rename {}", final_path.string()));
  return {};
}

Status CreateUpdaterConfig(const UpdaterConfig& cfg) {
  auto dir = GetExecDir();
  if (!dir) return Fail(Wrap("failed to get exec dir", dir.error()));
  return WriteUpdaterConfig(*dir, cfg);
}

}  // namespace pos::utils
