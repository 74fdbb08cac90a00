// The updater's folders and file names behind the path variables.
#pragma once

#include <string>

namespace brelvo {

// Paths record. All texts are empty when made; the paths set-up fills them on the main thread at
// start-up, and afterwards every thread only reads them. Folders end with "\".
class CPaths {
 public:
  // The one record, made empty on the first call and kept until the process ends.
  static CPaths& GetInstance();

  // Copies of the values, in the order of the record; each names its path variable.

  std::string GetOsTempRoot() const { return os_temp_root_; }
  std::string GetOsProgramFilesRoot() const { return os_program_files_root_; }
  std::string GetOsSystemRoot() const { return os_system_root_; }
  std::string GetOsUserProfileRoot() const { return os_user_profile_root_; }
  std::string GetOsAppDataRoot() const { return os_app_data_root_; }
  std::string GetOsCommonAppDataRoot() const { return os_common_app_data_root_; }
  std::string GetOsQuickLaunchCurrentUserRoot() const { return os_quick_launch_current_user_root_; }
  std::string GetOsMenuStartCurrentUserRoot() const { return os_menu_start_current_user_root_; }
  std::string GetOsDesktopCurrentUserRoot() const { return os_desktop_current_user_root_; }
  std::string GetOsQuickLaunchAllUsersRoot() const { return os_quick_launch_all_users_root_; }
  std::string GetOsMenuStartAllUsersRoot() const { return os_menu_start_all_users_root_; }
  std::string GetOsDesktopAllUsersRoot() const { return os_desktop_all_users_root_; }
  std::string GetOsWindowsDirectoryRoot() const { return os_windows_directory_root_; }
  std::string GetUpdaterRoot() const { return updater_root_; }
  std::string GetUpdaterName() const { return updater_name_; }
  std::string GetUpdaterPath() const { return updater_path_; }
  std::string GetUpdaterTempRoot() const { return updater_temp_root_; }
  std::string GetRollbackFolder() const { return rollback_folder_; }
  std::string GetAppPath() const { return app_path_; }
  std::string GetUpdateServerUrl() const { return update_server_url_; }
  std::string GetUpdateServerConfigUrl() const { return update_server_config_url_; }
  std::string GetUpdateServerConfigFileName() const { return update_server_config_file_name_; }

  CPaths(const CPaths&) = delete;
  CPaths& operator=(const CPaths&) = delete;

 private:
  CPaths() = default;

  // The 22 values in their declared order.
  std::string os_temp_root_;
  std::string os_program_files_root_;
  std::string os_system_root_;
  std::string os_user_profile_root_;
  std::string os_app_data_root_;
  std::string os_common_app_data_root_;
  std::string os_quick_launch_current_user_root_;
  std::string os_menu_start_current_user_root_;
  std::string os_desktop_current_user_root_;
  std::string os_quick_launch_all_users_root_;
  std::string os_menu_start_all_users_root_;
  std::string os_desktop_all_users_root_;
  std::string os_windows_directory_root_;
  std::string updater_root_;
  std::string updater_name_;
  std::string updater_path_;
  std::string updater_temp_root_;
  std::string rollback_folder_;
  std::string app_path_;
  std::string update_server_url_;
  std::string update_server_config_url_;
  std::string update_server_config_file_name_;
};

}  // namespace brelvo
