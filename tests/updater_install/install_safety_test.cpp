// Whole-program tests of how Brelvo writes an installation, from an installed program folder
// against nginx on loopback: the rollback folder on a small file system (the installation stops
// at the first backup that fails, or does not start without room, and the application folder is
// byte for byte as before); a program that has a library of the application loaded keeps running
// while the update replaces it; and the order of the file-system calls of one installation, in
// which no file is replaced before its backup and journal line are on the disk.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "pkg/utils/updater_config.h"
#include "platform/fault_injection.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "tests/installed_folder.h"
#include "tools/update-peers/peers.h"
#include "updater/update/zip_test_support.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ from file to file and from release to release.
std::string Content(const std::string& seed, size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(std::hash<std::string>{}(seed));
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Runs a program to its end with null streams; its status.
std::optional<platform::ExitStatus> RunQuiet(const std::string& program,
                                             const std::vector<std::string>& args) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = args;
  o.in = o.out = o.err = platform::Stdio::kNull;
  auto child = platform::Spawn(o);
  if (!child) return std::nullopt;
  auto status = platform::Wait(child->pid);
  if (!status) return std::nullopt;
  return *status;
}

class InstallSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<InstalledFolder>("install-safety");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    env_ = {{"XDG_SESSION_ID", "install-safety-" + std::to_string(::getpid()) + "-" + name},
            {"TMPDIR", (Dir() / "tmp").string()},
            {"XDG_STATE_HOME", (Dir() / "state").string()},
            {"XDG_CONFIG_HOME", (Dir() / "config").string()},
            {"XDG_DATA_HOME", (Dir() / "data").string()}};
    for (const auto& [key, value] : env_) {
      folder_->SetEnv(key, value);
      if (key == "XDG_SESSION_ID") continue;
      fs::create_directories(value);
      const char* old = std::getenv(key.c_str());
      saved_env_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
      // The same private folders as Brelvo's, to find its rollback folder.
      ::setenv(key.c_str(), value.c_str(), 1);
    }
    app_ = Dir() / "app";
    fs::create_directories(app_);
    fs::copy_file(FAKE_APPLICATION, app_ / "shop");
    served_ = std::make_unique<updatepeers::TempFolder>("install-safety-served");
  }
  void TearDown() override {
    std::ofstream(Dir() / "stop") << "";  // a library user left running ends
    if (!mounted_.empty()) RunQuiet("umount", {"-l", mounted_});
    for (const auto& [key, value] : saved_env_) {
      if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(key.c_str());
      }
    }
  }

  const fs::path& Dir() const { return folder_->Dir(); }

  // The updater's temporary folder of the application and version, as Brelvo makes it.
  fs::path UpdaterTemp() const {
    auto temp = platform::UserTempFolder();
    EXPECT_TRUE(temp.has_value());
    return fs::path(temp.value_or("/nonexistent/")) / "updater_temp_Shop" / "1.0.0.0";
  }

  // Serves a release that replaces (or adds) each of `files` in the application folder: a
  // download into the temporary folder and a copy into place per file; `ini` holds the
  // description's INI items.
  // The release: each of `files` downloaded and copied into the application folder, then the
  // FILEs of `more`; `items` after FILES.
  void Serve(const std::map<std::string, std::string>& files, const std::string& items = "",
             const std::string& more = "") {
    std::string xml;
    for (const auto& [name, bytes] : files) {
      WriteBytes(*served_ / name, bytes);
      xml += fmt::format(
          "<FILE name=\"{0}\"><ACTION type=\"download\"><LOCATION>%updateserverurl%/{0}"
          "</LOCATION><DESTINATION>{0}</DESTINATION></ACTION><ACTION type=\"copy\">"
          "<OLDLOCATION>%updatertemproot%{0}</OLDLOCATION><NEWLOCATION>%approot%/{0}"
          "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>",
          name);
    }
    std::ofstream(*served_ / "updatefile.xml")
        << "<?xml version=\"1.0\"?>\n<UPDATEINFO><GENERAL><VERSION>2.0.0.0</VERSION>"
           "<SELFUPDATE>false</SELFUPDATE><ENABLEROLLBACK>true</ENABLEROLLBACK>"
           "<CLOSEAPPLICATION>false</CLOSEAPPLICATION></GENERAL><FILES>"
        << xml << more << "</FILES>" << items << "</UPDATEINFO>";
    if (!nginx_) {
      nginx_ = std::make_unique<updatepeers::NginxPeer>(
          updatepeers::NginxPeer::Options{served_->path().string()});
    }
    pos::utils::UpdaterConfig c;
    c.Language = "English";
    c.RunMode = "hidden";
    c.SelfUpdate = "http://127.0.0.1:1/none.xml";
    c.URL = nginx_->Base() + "/updatefile.xml";
    c.ServerTimeout = 10000;
    c.Name = "Shop";
    c.Version = "1.0.0.0";
    c.Location = (app_ / "shop").string();
    c.ProxyType = "directconnection";
    ASSERT_TRUE(pos::utils::WriteUpdaterConfig(Dir().string(), c));
  }

  Ran Brelvo() { return folder_->Run({}, 60s, "update/Brelvo"); }
  std::string Log() const { return LogText(Dir() / "update" / "Shop_Updater.log"); }

  // Mounts a small tmpfs with `options` at `where`; false when this machine does not allow it.
  bool MountSmall(const fs::path& where, const std::string& options) {
    fs::create_directories(where);
    auto status = RunQuiet("mount", {"-t", "tmpfs", "-o", options, "tmpfs", where.string()});
    if (!status || !status->Exited(0)) return false;
    mounted_ = where.string();
    return true;
  }

  std::unique_ptr<InstalledFolder> folder_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<updatepeers::TempFolder> served_;
  std::unique_ptr<updatepeers::NginxPeer> nginx_;
  fs::path app_;
  std::string mounted_;
};

// The rollback folder on a 2 MB file system, the four files of 1 MB to back up on another: a
// release that needs more room than there is does not start; one whose backups run out of
// room on the way (here: of the file system's inodes, which the room check does not count)
// stops at the first backup that fails, and its rollback leaves every file as it was.
TEST_F(InstallSafety, RollbackFolderOnASmallFileSystem) {
  const fs::path rollback = UpdaterTemp() / "rollback";
  // The folders that a backup of a file of the application makes below the rollback folder.
  int folders = 0;
  for (auto it = app_.begin(); it != app_.end(); ++it) folders += it->string() != "/";
  struct Case {
    std::string options;
    std::string logged;
  };
  for (const Case& c :
       {Case{"size=2m", "not enough disk space for the installation"},
        // Room for the file system's root, the folders and two backups: the third one fails.
        Case{"size=16m,nr_inodes=" + std::to_string(1 + folders + 2), "BACKUP: backup of"}}) {
    SCOPED_TRACE(c.options);
    std::map<std::string, std::string> release;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
      WriteBytes(app_ / name, Content(std::string("old ") + name, 1 << 20));
      release[name] = Content(std::string("new ") + name, 1 << 20);
    }
    Serve(release);
    const auto before = ReadTree(app_);
    if (!MountSmall(rollback, c.options)) {
      GTEST_SKIP() << "mounting a small file system is not allowed here (needs root and mount)";
    }
    Ran r = Brelvo();
    EXPECT_TRUE(r.status.Exited(0));
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, HasSubstr("CUpdateProcess::StartTask: TASK_ROLLBACK"));
    EXPECT_TRUE(ReadTree(app_) == before) << log;
    EXPECT_THAT(Bytes(Dir() / "update/updater.ini"), HasSubstr("version=1.0.0.0"));
    RunQuiet("umount", {"-l", mounted_});
    mounted_.clear();
    fs::remove_all(UpdaterTemp());
  }
}

// A program of the application has its library loaded and reads all of it every millisecond
// while the update replaces the library by a larger and by a smaller build: it keeps the old
// library and runs on; the new library is in place for the next start.
TEST_F(InstallSafety, ProgramWithTheLibraryLoadedKeepsRunningThroughTheUpdate) {
  struct Case {
    const char* what;
    const char* build;
  };
  for (const Case& c : {Case{"larger", CORE_LARGE_PATH}, Case{"smaller", CORE_SMALL_PATH}}) {
    SCOPED_TRACE(c.what);
    const fs::path library = app_ / "libshopcore.so";
    fs::copy_file(CORE_MIDDLE_PATH, library, fs::copy_options::overwrite_existing);
    fs::remove(Dir() / "ready");
    fs::remove(Dir() / "stop");
    platform::SpawnOptions o;
    o.program = LIBRARY_USER_PATH;
    o.args = {library.string(), (Dir() / "ready").string(), (Dir() / "stop").string()};
    o.in = o.out = o.err = platform::Stdio::kNull;
    auto user = platform::Spawn(o);
    ASSERT_TRUE(user);
    for (int i = 0; i < 3000 && !fs::exists(Dir() / "ready"); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(Dir() / "ready"));

    const std::string next = Bytes(c.build);
    Serve({{"libshopcore.so", next}});
    Ran r = Brelvo();
    EXPECT_TRUE(r.status.Exited(0));
    EXPECT_TRUE(Bytes(library) == next) << Log();
    std::ofstream(Dir() / "stop") << "";
    auto status = platform::Wait(user->pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Exited(0)) << "signal " << status->signal << ", status " << status->code;
    // The updater's own state is back to the release installed: a new run starts from 2.0.0.0.
    fs::remove_all(UpdaterTemp());
  }
}

// One small installation traced system call by system call: every file of the application (an
// INI file that an INI item changes included) is replaced by a rename of a new file beside it,
// never opened for writing itself, and only after its backup was made, its journal line written,
// and both flushed to the disk; and all of them are on the disk before the journal goes.
TEST_F(InstallSafety, NoFileIsReplacedBeforeItsBackupAndJournalLineAreOnTheDisk) {
  auto probe = RunQuiet("strace", {"-o", "/dev/null", "true"});
  if (!probe || !probe->Exited(0)) GTEST_SKIP() << "strace cannot trace programs here";
  std::map<std::string, std::string> release;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    WriteBytes(app_ / name, Content(std::string("old ") + name, 50000));
    release[name] = Content(std::string("new ") + name, 70000);
  }
  release["added.bin"] = Content("added", 1000);
  const std::string ini_before = "[SHOP]\r\nmode=old\r\n";
  WriteBytes(app_ / "shop.ini", ini_before);
  // An archive unzipped into the folder: it replaces one file and adds one in a new folder.
  const std::map<std::string, std::string> zipped = {{"zipped.txt", "new zipped"},
                                                     {"docs/new.txt", "new docs"}};
  WriteBytes(app_ / "zipped.txt", "old zipped");
  std::vector<brelvo::testing::Entry> entries;
  for (const auto& [name, bytes] : zipped) entries.push_back({name, bytes});
  brelvo::testing::WriteZip(*served_ / "pack.zip", entries);
  Serve(release,
        "<INI><ITEM><LOCATION>%approot%/shop.ini</LOCATION><GROUP>SHOP</GROUP><KEY>mode</KEY>"
        "<VALUE>new</VALUE></ITEM></INI>",
        "<FILE name=\"pack\"><ACTION type=\"download\"><LOCATION>%updateserverurl%/pack.zip"
        "</LOCATION><DESTINATION>pack.zip</DESTINATION></ACTION><ACTION type=\"unzip\">"
        "<LOCATION>%updatertemproot%pack.zip</LOCATION><DESTINATION>%approot%</DESTINATION>"
        "</ACTION></FILE>");

  const fs::path trace = Dir() / "trace.txt";
  platform::SpawnOptions o;
  o.program = "strace";
  o.args = {"-f",
            "-y",
            "-s",
            "4096",
            "-o",
            trace.string(),
            "-e",
            "trace=%file,write,fsync,fdatasync,syncfs",
            (Dir() / "update/Brelvo").string()};
  o.dir = (Dir() / "update").string();
  o.env = env_;
  // The leak checker of a sanitizer build cannot run under a tracer and fails the program.
  o.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  o.in = o.out = o.err = platform::Stdio::kNull;
  auto child = platform::Spawn(o);
  ASSERT_TRUE(child);
  auto status = platform::Wait(child->pid);
  ASSERT_TRUE(status && status->Exited(0)) << Log();
  for (const auto& [name, bytes] : release) {
    ASSERT_TRUE(Bytes(app_ / name) == bytes) << name << "\n" << Log();
  }
  ASSERT_EQ(Bytes(app_ / "shop.ini"), "[SHOP]\r\nmode=new\r\n") << Log();
  for (const auto& [name, bytes] : zipped) ASSERT_EQ(Bytes(app_ / name), bytes) << name;
  // Every file the installation changes, with its bytes before (none: it adds the file).
  std::map<std::string, std::optional<std::string>> changed;
  for (const auto& [name, bytes] : release) {
    changed[name] =
        name == "added.bin" ? std::nullopt : std::optional(Content("old " + name, 50000));
  }
  changed["shop.ini"] = ini_before;
  changed["zipped.txt"] = "old zipped";
  changed["docs/new.txt"] = std::nullopt;

  // One line per finished call, in the order the calls ended: a call of one thread that another
  // thread's call interrupted in the trace ("<unfinished ...>", later "<... name resumed>") is
  // joined into one line where it ended.
  std::vector<std::string> lines;
  {
    std::ifstream in(trace);
    std::map<std::string, std::string> unfinished;  // thread id -> the start of its call
    const std::string cut = " <unfinished ...>";
    for (std::string l; std::getline(in, l);) {
      const std::string tid = l.substr(0, l.find(' '));
      if (l.ends_with(cut)) {
        unfinished[tid] = l.substr(0, l.size() - cut.size());
        continue;
      }
      const auto resumed = l.find("<... ");
      const auto it = unfinished.find(tid);
      if (resumed != std::string::npos && it != unfinished.end()) {
        // The resumed part pads its result: ")          = 0".
        const auto rest = l.find(" resumed>", resumed);
        l = it->second +
            (rest == std::string::npos
                 ? ""
                 : std::regex_replace(l.substr(rest + 9), std::regex(R"(^\)\s+=)"), ") ="));
        unfinished.erase(it);
      }
      lines.push_back(l);
    }
  }
  const std::string journal = (UpdaterTemp() / "installjournal.txt").string();
  const std::string rollback = (UpdaterTemp() / "rollback").string();
  const std::regex rename_re(
      R"re(rename\w*\((?:AT_FDCWD[^,]*, )?"([^"]+)", (?:AT_FDCWD[^,]*, )?"([^"]+)")re");
  auto has = [](const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
  };
  std::set<std::string> replaced;
  size_t last_rename = 0;
  for (size_t r = 0; r < lines.size(); ++r) {
    const std::string& line = lines[r];
    std::smatch m;
    for (const auto& [name, before] : changed) {
      const std::string target = (app_ / name).string();
      if (has(line, "openat(") && has(line, "\"" + target + "\"")) {
        EXPECT_FALSE(has(line, "O_WRONLY") || has(line, "O_RDWR") || has(line, "O_TRUNC"))
            << "written in place: " << line;
      }
      if (!std::regex_search(line, m, rename_re) || m[2].str() != target) continue;
      last_rename = r;
      if (!replaced.insert(name).second) continue;
      EXPECT_TRUE(fs::path(m[1].str()).filename().string().starts_with(".")) << line;
      // The journal line that names the file, then a flush of the journal and of the backups.
      std::optional<size_t> entry;
      for (size_t i = 0; i < r; ++i) {
        if (has(lines[i], "write(") && has(lines[i], journal + ">") && has(lines[i], target)) {
          entry = i;
        }
      }
      ASSERT_TRUE(entry) << "no journal line for " << name;
      // The backup's folder (a link is a name in it), or its whole file system.
      const std::string backup_folder = fs::path(rollback + target).parent_path().string();
      bool journal_flushed = false, backups_flushed = false;
      for (size_t i = *entry + 1; i < r; ++i) {
        journal_flushed |= (has(lines[i], "fdatasync(") || has(lines[i], "fsync(")) &&
                           has(lines[i], journal + ">") && has(lines[i], ") = 0");
        backups_flushed |=
            (has(lines[i], "syncfs(") ||
             (has(lines[i], "fsync(") && has(lines[i], "<" + backup_folder + ">"))) &&
            has(lines[i], ") = 0");
      }
      EXPECT_TRUE(journal_flushed) << name;
      EXPECT_TRUE(backups_flushed) << name;
      if (!before) continue;  // nothing to back up: the journal says to delete it
      const std::string backup = rollback + target;
      std::optional<size_t> made;
      for (size_t i = 0; i < *entry; ++i) {
        if (has(lines[i], "\"" + backup + "\"") && has(lines[i], ") = 0")) made = i;
      }
      EXPECT_TRUE(made) << "no backup of " << name << " before its journal line";
      EXPECT_TRUE(Bytes(backup) == *before) << name;
    }
  }
  EXPECT_EQ(replaced.size(), changed.size()) << "every file replaced by a rename";
  // The replaced files reach the disk (their file system flushed) before the journal goes.
  std::optional<size_t> journal_gone;
  for (size_t i = 0; i < lines.size() && !journal_gone; ++i) {
    if (has(lines[i], "unlink") && has(lines[i], "\"" + journal + "\"")) journal_gone = i;
  }
  ASSERT_TRUE(journal_gone) << "the journal is removed at the end";
  bool flushed = false;
  for (size_t i = last_rename + 1; i < *journal_gone; ++i) {
    flushed |= has(lines[i], "syncfs(") && has(lines[i], ") = 0");
  }
  EXPECT_TRUE(flushed) << "no flush of the installed files before the journal went";
}

// No copy of the secrets of the settings file or the command line outlives an installation: after
// one that succeeds, one whose version write fails (it is rolled back) and one killed as it writes
// the version (rolled back by the next start, which then installs the release again), no file
// below the state folder holds a password,
// nor a login of the update, proxy or configuration addresses.
TEST_F(InstallSafety, NoSecretOutlivesAnInstallationBelowTheStateFolder) {
  const std::vector<std::string> secrets = {"ftpSecret1", "httpSecret2",   "proxySecret3",
                                            "urlSecret4", "httpProxyS5",   "ftpProxyS6",
                                            "pacSecret7", "cmdFtpSecret8", "cmdHttpSecret9"};
  WriteBytes(app_ / "a.bin", "old a");
  Serve({{"a.bin", "new a"}});
  const std::string url = nginx_->Base();
  auto lay_out_release_1 = [&] {
    WriteBytes(app_ / "a.bin", "old a");
    WriteBytes(Dir() / "update" / "updater.ini",
               "[UPDATER]\r\nLANGUAGE=English\r\nRUNMODE=hidden\r\n"
               "SELFUPDATE=http://127.0.0.1:1/none.xml\r\n[UPDATEINFO]\r\nURL=" +
                   url.substr(0, 7) + "urluser:urlSecret4@" + url.substr(7) +
                   "/updatefile.xml\r\nSERVERTIMEOUT=10000\r\n[APPLICATION]\r\nNAME=Shop\r\n"
                   "VERSION=1.0.0.0\r\nLOCATION=" +
                   (app_ / "shop").string() +
                   "\r\n[CONNECTION]\r\nFTPUSERNAME=fu\r\nFTPPASSWORD=ftpSecret1\r\n"
                   "HTTPUSERNAME=hu\r\nHTTPPASSWORD=httpSecret2\r\n[PROXY]\r\n"
                   "TYPE=directconnection\r\nUSERNAME=pu\r\nPASSWORD=proxySecret3\r\n"
                   "HTTP=http://hpu:httpProxyS5@127.0.0.1:1\r\n"
                   "FTP=ftp://fpu:ftpProxyS6@127.0.0.1:1\r\n"
                   "AUTOCONFIGURL=http://apu:pacSecret7@127.0.0.1:1/proxy.pac\r\n");
  };
  const std::vector<std::string> args = {"-ftppassword", "cmdFtpSecret8", "-httppassword",
                                         "cmdHttpSecret9"};
  // The files below the state folder that hold a secret, in UTF-8 or UTF-16.
  auto holders = [&] {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(Dir() / "state")) {
      if (!e.is_regular_file()) continue;
      const std::string bytes = Bytes(e.path());
      for (const std::string& secret : secrets) {
        std::string wide;
        for (char c : secret) wide += std::string{c, '\0'};
        if (bytes.find(secret) != std::string::npos || bytes.find(wide) != std::string::npos) {
          found.insert(fs::relative(e.path(), Dir()).string() + ": " + secret);
        }
      }
    }
    return found;
  };
  auto faults = [&](const std::string& error) {
    // Only the settings file's own calls count (not those of its backup, below the state folder).
    folder_->SetEnv("CORVANE_FAULT_ROOTS", error.empty() ? "" : (Dir() / "update").string());
    folder_->SetEnv("CORVANE_FAULT_CALL", "rename");
    folder_->SetEnv("CORVANE_FAULT_PATH", "updater.ini");
    folder_->SetEnv("CORVANE_FAULT_AT", "1");
    folder_->SetEnv("CORVANE_FAULT_ERROR", error);
  };
  struct Case {
    const char* name;
    std::string error;  // of the version's write
    const char* left;   // what the application folder then holds
  };
  for (const Case& c : {Case{"success", "", "new a"}, Case{"failure, rolled back", "EIO", "old a"},
                        Case{"killed, rolled back by the next start, which installs it again",
                             "SIGKILL", "new a"}}) {
    SCOPED_TRACE(c.name);
    if (!c.error.empty() && !platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
    lay_out_release_1();
    faults(c.error);
    Ran r = folder_->Run(args, 60s, "update/Brelvo");
    faults("");
    if (c.error == "SIGKILL") {
      ASSERT_TRUE(r.status.signaled) << Log();
      EXPECT_FALSE(holders().empty()) << "the backup of the settings file is made before the cut";
      r = folder_->Run(args, 60s, "update/Brelvo");
      EXPECT_THAT(Log(), ::testing::HasSubstr("INTERRUPTED INSTALLATION ROLLED BACK"));
    }
    ASSERT_TRUE(r.status.Exited(0)) << Log();
    EXPECT_EQ(Bytes(app_ / "a.bin"), c.left) << Log();
    EXPECT_THAT(holders(), ::testing::IsEmpty()) << Log();
  }
}

}  // namespace
}  // namespace corvane::testing
