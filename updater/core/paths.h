// The updater's folders and file names behind the path variables.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace brelvo {

// Paths record. All texts are empty when made; the paths set-up fills them on the main thread at
// start-up, and afterwards every thread only reads them. Folders end with the native separator
// "/"; texts of the update description may still join them with "\" (both are separators).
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

  // Fills the operating-system folders (the platform's XDG folders; as the system's temporary
  // folder the user's private one in the state home, which a restart keeps, so the updater's
  // temporary and rollback folders, its journal and the restore information outlive one) and the
  // updater's own folder, name and path. A folder the platform has none of stays empty. False
  // when the updater's path or the temporary folder can't be had.
  bool InitSystemPaths();

  // Fills the updater's temporary and rollback folders for the application and version of the
  // settings, the application path and the three values of the update description's location,
  // and makes both folders. Separators and ".." in the name and version are replaced by "_", so
  // the folder stays below the temporary root. False when a folder can't be made.
  bool InitUpdatePaths();
  // The same with the values given instead of the settings' (paths_update.cpp).
  bool InitUpdatePaths(std::string_view app_name, std::string_view app_version,
                       std::string_view app_location, std::string_view update_url);

  // Replaces the path variables (lower case only, in their fixed order; "%appname%" and
  // "%approot%" from the settings), then collapses doubled separators except at the first
  // character and in "://".
  std::string ExpandVariables(std::string_view text) const;
  // The same with the application name and root given instead of the settings'.
  std::string ExpandVariables(std::string_view text, std::string_view app_name,
                              std::string_view app_root) const;

  // The absolute, normalised form of the path (relative to the current folder, "." and ".."
  // resolved, native separators); the file need not exist. Empty for an empty path or one longer
  // than the platform allows.
  static std::string GetFullPath(std::string_view path);
  // "/" when the text is an absolute path, else empty text (there are no drive letters here).
  static std::string GetDriveRoot(std::string_view text, std::string_view separator);
  // The text before the last separator at or after its second character; the whole text when
  // there is none. For "\" or "/" both count.
  static std::string GetLeftOfLast(std::string_view text, std::string_view separator);
  // The part after the last "\", then after the last "/".
  static std::string GetFileName(std::string_view text);
  // The extension with its "." (looked for after the last separator, not at the first
  // character), or empty text.
  static std::string GetExtension(std::string_view text);
  // The text without its extension.
  static std::string RemoveExtension(std::string_view text);

  // Tests: `folder` (ending with "/") stands for the updater's own folder, so test processes
  // running side by side keep the files the updater keeps beside itself apart. The updater's
  // path still names the program that runs.
  void SetUpdaterRootForTests(std::string folder) { updater_root_ = std::move(folder); }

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
