// The fixture of Brelvo's whole runs: an installed program folder with its own login session and
// state home, an application folder of release 1 (a program, data.txt, keep.txt), and release 2
// served by nginx: a description that replaces data.txt and adds added.txt through downloads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/installed_folder.h"
#include "tools/update-peers/peers.h"

namespace corvane::testing {

class UpdaterRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<InstalledFolder>("runs");
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    session_ = "updater-runs-" + std::to_string(::getpid()) + "-" + test;
    name_ = "Shop" + std::to_string(::getpid());
    folder_->SetEnv("XDG_SESSION_ID", session_);
    for (const char* sub : {"state", "config", "data", "app", "served"}) {
      std::filesystem::create_directories(Dir() / sub);
    }
    folder_->SetEnv("XDG_STATE_HOME", (Dir() / "state").string());
    folder_->SetEnv("XDG_CONFIG_HOME", (Dir() / "config").string());
    folder_->SetEnv("XDG_DATA_HOME", (Dir() / "data").string());
    Write(App() / "shop", "the application\n");
    Write(App() / "data.txt", "release 1\n");
    Write(App() / "keep.txt", "untouched\n");
    Write(Served() / "data.txt", "release 2\n");
    Write(Served() / "added.txt", "added by release 2\n");
  }

  const std::filesystem::path& Dir() const { return folder_->Dir(); }
  std::filesystem::path App() const { return Dir() / "app"; }
  std::filesystem::path Served() const { return Dir() / "served"; }
  std::filesystem::path Update() const { return Dir() / "update"; }
  // The updater's temporary folder of the application's version `version`.
  std::filesystem::path UpdaterTemp(const std::string& version = "1.0.0.0") const {
    return Dir() / "state/corvane/temp" / ("updater_temp_" + name_) / version;
  }
  std::filesystem::path Journal() const { return UpdaterTemp() / "installjournal.txt"; }

  static void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // An executable shell script in the test's folder.
  std::filesystem::path WriteProgram(const std::string& name, const std::string& script) const {
    const std::filesystem::path program = Dir() / name;
    Write(program, script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }

  // nginx serving Served() (again, after a stop), with its slow path at `slow_rate` bytes a second.
  void Serve(long slow_rate = 256 * 1024) {
    nginx_.reset();
    nginx_ = std::make_unique<updatepeers::NginxPeer>(
        updatepeers::NginxPeer::Options{.root = Served().string(), .slow_rate = slow_rate});
  }

  // update/updater.ini for the run mode, the description served by nginx (or by the server at
  // `base`) and version 1.0.0.0. The language pack "english" does not exist: the built-in English
  // texts are shown.
  void WriteSettings(const std::string& run_mode, const std::string& base = "") const {
    Write(Update() / "updater.ini",
          "[UPDATER]\r\nRUNMODE=" + run_mode +
              "\r\nLANGUAGE=english\r\nSELFUPDATE=http://127.0.0.1:1/none.xml\r\n"
              "[UPDATEINFO]\r\nURL=" +
              (base.empty() ? nginx_->Base() : base) + "/updatefile.xml\r\n[APPLICATION]\r\nNAME=" +
              name_ + "\r\nVERSION=1.0.0.0\r\nLOCATION=" + (App() / "shop").string() + "\r\n");
  }

  // The description served next: release 2 with these FILES, or (no files) nothing newer.
  void Offer(const std::string& files) const {
    Write(Served() / "updatefile.xml",
          "<UPDATEINFO><GENERAL><VERSION>" + std::string(files.empty() ? "1.0.0.0" : "2.0.0.0") +
              "</VERSION><SELFUPDATE>false</SELFUPDATE><ENABLEROLLBACK>true</ENABLEROLLBACK>"
              "</GENERAL><FILES>" +
              files + "</FILES></UPDATEINFO>");
  }

  // A FILE that downloads `source` (below the server's folder) and copies it to `target` in the
  // application folder.
  static std::string DownloadedFile(const std::string& source, const std::string& target) {
    const std::string temp = target + ".bin";
    return "<FILE name=\"" + target + "\"><ACTION type=\"download\"><LOCATION>%updateserverurl%/" +
           source + "</LOCATION><DESTINATION>" + temp +
           "</DESTINATION></ACTION><ACTION type=\"copy\"><OLDLOCATION>%updatertemproot%" + temp +
           "</OLDLOCATION><NEWLOCATION>%approot%/" + target +
           "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
  }
  static std::string Release2() {
    return DownloadedFile("data.txt", "data.txt") + DownloadedFile("added.txt", "added.txt");
  }
  // A FILE whose action runs `program` with `argument` and waits for its end.
  static std::string RunAndWait(const std::filesystem::path& program, const std::string& argument) {
    return "<FILE name=\"waits\"><ACTION type=\"run\"><LOCATION>" + program.string() +
           "</LOCATION><PARAMETERS>" + argument + "</PARAMETERS><WAIT>true</WAIT></ACTION></FILE>";
  }

  // A whole run of Brelvo (at most a minute).
  Ran Brelvo(const std::vector<std::string>& args = {}) {
    return folder_->Run(args, std::chrono::seconds(60), "update/Brelvo");
  }
  std::string Log() const { return LogText(Update() / (name_ + "_Updater.log")); }

  std::unique_ptr<InstalledFolder> folder_;
  std::unique_ptr<updatepeers::NginxPeer> nginx_;
  std::string session_;
  std::string name_;
};

}  // namespace corvane::testing
