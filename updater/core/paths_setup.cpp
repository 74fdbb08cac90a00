// Filling the paths record: the operating-system folders and the updater's own at start-up, the
// folders of the application's update after the settings are read.
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/process_helpers.h"

namespace brelvo {

namespace {

// The leading "/" comes after the one Folder has already added, so the stored value holds "//" at
// the join until ExpandVariables collapses it.
constexpr std::string_view kQuickLaunch = "/Microsoft/Internet Explorer/Quick Launch/";

// A missing folder has to stay empty: with the "/" added it would name the root of the file
// system.
std::string Folder(platform::KnownFolder f) {
  std::string path = platform::GetKnownFolder(f);
  return path.empty() ? "" : path + "/";
}

// A name or version that becomes one folder name: separators and ".." can't move it elsewhere.
std::string FolderNamePart(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/' || c == '\\') c = '_';
  }
  // The replacement is as long as what it replaces, so the search can go on from the same
  // position. "..." becomes "__.".
  for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at)) {
    out.replace(at, 2, "__");
  }
  // A single "." passes the loop, and as a version it would name the application's own folder
  // instead of one below it.
  if (out == ".") out = "_";
  return out;
}

// The failure is logged here with its path, so callers only pass the false on.
bool MakeFolder(const std::string& path) {
  const std::error_code err = platform::MakeFolderPath(path);
  if (err) CLog::GetInstance().WriteFormat("Cannot make the folder {}: {}", path, err.message());
  return !err;
}

}  // namespace

bool CPaths::InitSystemPaths() {
  BindSystemFunctions();
  // Failures are collected instead of returned at once, so the remaining folders are filled even
  // when the result is false.
  bool ok = true;
  if (auto exe = platform::ExecutablePath()) {
    updater_path_ = *exe;
    updater_name_ = GetFileName(updater_path_);
    // Keeps the "/", so root and name joined give the path again.
    updater_root_ = updater_path_.substr(0, updater_path_.rfind('/') + 1);
  } else {
    ok = false;
  }
  if (auto temp = platform::UserTempFolder()) {
    // Stored as it comes, without the "/" that Folder adds, so the value must already end with
    // one.
    os_temp_root_ = *temp;
  } else {
    ok = false;
  }
  using platform::KnownFolder;
  os_system_root_ = Folder(KnownFolder::kSystem);
  os_program_files_root_ = Folder(KnownFolder::kProgramFiles);
  os_app_data_root_ = Folder(KnownFolder::kAppData);
  os_common_app_data_root_ = Folder(KnownFolder::kCommonAppData);
  os_user_profile_root_ = Folder(KnownFolder::kProfile);
  // Needs the application-data folder set above. The test for empty keeps a missing one from
  // turning into a path that starts at "/Microsoft".
  os_quick_launch_current_user_root_ =
      os_app_data_root_.empty() ? "" : os_app_data_root_ + std::string(kQuickLaunch);
  os_menu_start_current_user_root_ = Folder(KnownFolder::kStartMenu);
  os_desktop_current_user_root_ = Folder(KnownFolder::kDesktop);
  os_quick_launch_all_users_root_ =
      os_common_app_data_root_.empty() ? "" : os_common_app_data_root_ + std::string(kQuickLaunch);
  os_menu_start_all_users_root_ = Folder(KnownFolder::kCommonStartMenu);
  os_desktop_all_users_root_ = Folder(KnownFolder::kCommonDesktop);
  os_windows_directory_root_ = Folder(KnownFolder::kWindows);
  return ok;
}

// Needs InitSystemPaths to have run, since both folders are built on the temporary root. All six
// fields are set before the first check, so they hold the new values even when the result is
// false.
bool CPaths::InitUpdatePaths(std::string_view app_name, std::string_view app_version,
                             std::string_view app_location, std::string_view update_url) {
  updater_temp_root_ = os_temp_root_ + "updater_temp_" + FolderNamePart(app_name) + "/" +
                       FolderNamePart(app_version) + "/";
  rollback_folder_ = updater_temp_root_ + "rollback/";
  app_path_ = std::string(app_location);
  update_server_url_ = GetLeftOfLast(update_url, "/");
  update_server_config_url_ = std::string(update_url);
  update_server_config_file_name_ = GetFileName(update_url);
  if (os_temp_root_.empty()) return false;  // never below the current folder
  if (!MakeFolder(updater_temp_root_)) return false;
  return MakeFolder(rollback_folder_);
}

}  // namespace brelvo
