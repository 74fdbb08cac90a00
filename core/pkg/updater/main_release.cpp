/*
 * Turns a release record into the update list on disk, starts the installer's updater, and reads
 * the installed version. The list goes from UTF-8 text to GBK bytes in a temporary file and then
 * to its final name; a failed step ends the chain. StartMainUpdater does not look at the list, so
 * preparing it first is up to the caller. The only state kept here is the cached version, guarded
 * by one mutex.
 */
#include "core/pkg/updater/main_release.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "core/pkg/updater/files.h"
#include "core/pkg/updater/ini_text.h"
#include "core/pkg/updater/settings.h"
#include "pkg/utils/start_unwaited.h"
#include "platform/encoding.h"

namespace pos::updater {

namespace {

std::mutex& MainVersionMu() {
  static std::mutex mu;
  return mu;
}

std::string& MainVersionSlot() {  // guarded by MainVersionMu(); mainVersion
  static std::string v;
  return v;
}

// A value on one line: CR and LF become blanks.
std::string OneLine(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    // One blank for each character: "a\r\nb" becomes "a", two blanks and "b", and the length stays
    // the same.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

Result<std::string> utf8ToGbk(std::string_view text) {
  auto gbk = platform::FromUtf8(text, "GBK");
  if (!gbk) {
    return Fail(
        Error(fmt::format("encoding: text cannot be written as GBK: {}", gbk.error().message())));
  }
  return *gbk;
}

std::string UpdateDir() { return CurrentSettings().root_dir + "/update"; }

bool createNewIni(log::Logger& l, const std::string& text) {
  // Converting comes before writing, so text that GBK cannot hold leaves the disk untouched.
  auto gbk = utf8ToGbk(text);
  if (!gbk) {
    l.Error(gbk.error().Text());
    return false;
  }
  // On the disk before it is renamed to the name the installer's updater reads.
  if (auto st = ReplaceFile(UpdateDir() + "/update.new.ini", *gbk); !st) {
    l.Error(st.error().Text());
    return false;
  }
  return true;
}

bool replaceIni(log::Logger& l) {
  std::string dir = UpdateDir();
  if (auto st = RenamePath(dir + "/update.new.ini", dir + "/updates.ini"); !st) {
    l.Error(st.error().Text());
    return false;
  }
  // The rename is already done here. When only this step fails the result is false, yet
  // updates.ini holds the new text.
  if (auto st = SyncFolder(dir); !st) {
    l.Error(st.error().Text());
    return false;
  }
  return true;
}

}  // namespace

// CommandLine and Flags get fixed texts, whatever `s` holds in the fields of those names. Version
// is written twice, as ProductVersion and as Version.
std::string genConfig(const Status& s) {
  std::string out = ";aiu;\n\n[Update]\n";
  auto line = [&out](std::string_view key, std::string_view value) {
    out += fmt::format("{} = {}\n", key, OneLine(value));
  };
  line("Name", s.Name);
  line("ProductVersion", s.Version);
  line("URL", s.URL);
  line("Size", fmt::format("{}", s.Size));
  line("ReleaseDate", s.ReleaseDate);
  line("SHA256", s.SHA256);
  line("CommandLine", "/qb");
  line("ServerFileName", s.ServerFileName);
  line("Flags", "SilentInstall|NoCache");
  line("RegistryKey", s.RegistryKey);
  line("Version", s.Version);
  line("AutoCloseApplication", "[APPDIR]/proxy/proxy.exe");
  line("AutoCloseApplication1", "[APPDIR]/pos/pos.exe");
  // The first description has no number: three of them give Description, Description1 and
  // Description2. An absent or empty list gives no such line.
  if (s.Descriptions) {
    for (size_t i = 0; i < s.Descriptions->size(); ++i) {
      line(i == 0 ? std::string("Description") : fmt::format("Description{}", i),
           (*s.Descriptions)[i]);
    }
  }
  return out;
}

bool updateMainUpdateInit(log::Logger& l, const Status& s) {
  // The && keeps a leftover update.new.ini from being renamed after a failed write.
  return createNewIni(l, genConfig(s)) && replaceIni(l);
}

pos::Status StartMainUpdater() {
  auto child = utils::StartUnwaited(kInstallerUpdater, {"/silentall", "-nofreqcheck"},
                                    CurrentSettings().root_dir);
  if (!child) {
    return Fail(Error(fmt::format("start {}: {}", kInstallerUpdater, child.error().message())));
  }
  return {};
}

std::string loadNowMainVersion(log::Logger& l) {
  std::lock_guard lk(MainVersionMu());
  // Empty means not read yet, so a failed read is tried again on the next call. The lock is held
  // during the read, so callers arriving together wait and then find the value.
  if (!MainVersionSlot().empty()) return MainVersionSlot();
  auto body = ReadWholeFile(CurrentSettings().root_dir + "/updater.ini");
  if (!body) {
    l.Error(body.error().Text());
    return "";
  }
  auto ini = ParseIni(*body);
  if (!ini) {
    l.Error(ini.error().Text());
    return "";
  }
  MainVersionSlot() = ini->Get("General", "ApplicationVersion");
  return MainVersionSlot();
}

void ResetMainVersionForTests() {
  std::lock_guard lk(MainVersionMu());
  MainVersionSlot().clear();
}

}  // namespace pos::updater
