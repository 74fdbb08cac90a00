// The updater's system helpers: the application's processes, version texts, folders, registry
// paths, file facts, addresses and credentials, short error texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace brelvo {

// "%04d-%02d-%02d" of the time in local time, followed by "/%02d:%02d:%02d" with `with_time`.
std::string FormatLocalDate(std::time_t t, bool with_time);

// What the close-application dialog of run mode "full" offers: it asks the application to close,
// waits for it and offers to end it at once. The user interface shows it: a task asks its owner's
// window for it (prompt.h), the update process shows it itself (UpdaterDialogs).
class CloseApplicationPrompt {
 public:
  virtual ~CloseApplicationPrompt() = default;
  // Returns when the dialog has ended; false when the user cancelled.
  virtual bool Run(const std::string& app_name, const std::string& app_path) = 0;
};

// The helper singleton. It keeps no state of its own besides the close wait, which is set at
// start-up; every operation may be called from any thread.
class CFunctions {
 public:
  // How long CloseApplication waits, outside run mode "full", for ended processes to be gone.
  static constexpr std::chrono::milliseconds kCloseWait{3000};

  static CFunctions& GetInstance();

  // Shortens kCloseWait (tests).
  void SetCloseWait(std::chrono::milliseconds wait) { close_wait_ = wait; }

  // True when a process runs the executable of `path` (its file name, letter case ignored).
  bool IsApplicationRunning(const std::string& path) const;

  // True when the application doesn't run, or it has been ended, or the user let the dialog end
  // it; false when the user cancelled or the application still runs after it was ended. In run
  // mode "full" `prompt` shows the dialog; without one (and in the other modes) the application
  // is ended without asking.
  bool CloseApplication(const std::string& app_name, const std::string& path,
                        CloseApplicationPrompt* prompt) const;

  // 0 when equal, 1 when `a` is higher, 2 when `a` is lower. Each text is split at its own
  // separator (GetVersionSeparator) into at most 50 parts read as decimal numbers, spaces
  // removed, missing parts 0. Logs "Local/Cloud version:<b>-<a>".
  int CompareVersions(std::string_view a, std::string_view b) const;

  // The first of ".", ",", "_", "|", "-", " " that occurs in the text, or empty text.
  std::string GetVersionSeparator(std::string_view version) const;

  // Number of files of the folder (and of its sub-folders with `recursive`), names beginning
  // with "." left out; 0 for a folder that can't be listed. Links are counted, never entered.
  int GetFolderFiles(const std::string& folder, bool recursive) const;
  // Total size in bytes of the same files (links count 0).
  std::int64_t GetFolderSize(const std::string& folder, bool recursive) const;

  // Deletes everything below the folder (with or without a trailing separator) and, with
  // `remove_folder`, the folder itself. Links are removed, never followed: nothing outside the
  // tree is touched. A folder that is itself a link is removed only with `remove_folder`.
  // Failures are not reported: what can't be deleted stays.
  void DeleteFolder(const std::string& folder, bool remove_folder) const;

  // True for a folder and for a path where nothing exists; false for an existing file.
  bool IsFolder(const std::string& path) const;

  // The parts of "ROOT\sub\key\value": before the first "\", between the first and the last
  // "\", after the last "\".
  std::string GetRegistryRootKey(std::string_view path) const;
  std::string GetRegistrySubKey(std::string_view path) const;
  std::string GetRegistryValueName(std::string_view path) const;

  // The local modification date "%04d-%02d-%02d" ("1970-01-01" for a missing file) and with the
  // time "%04d-%02d-%02d/%02d:%02d:%02d" ("1970-01-01/00:00:00").
  std::string GetFileDate(const std::string& path) const;
  std::string GetFileDateTime(const std::string& path) const;

  // The size in bytes, or -1 when the file is missing or can't be read.
  std::int64_t GetFileSize(const std::string& path) const;

  // The MD5 digest as 32 lower-case hex digits; that of empty content for an empty file; empty
  // text when the file is missing or can't be read.
  std::string GetFileHash(const std::string& path) const;

  // The "FileVersion" text of the file's version block as stored (such as "2, 0, 0, 5");
  // "0.0.0.0" when the file is missing or has no version block; empty text when the block's
  // string table has no such text.
  std::string GetFileVersion(const std::string& path) const;

  // True when the text begins with "http" or "www", letter case as written.
  bool IsUrl(std::string_view text) const;

  // Replaces "%ftpusername%", "%ftppassword%", "%httpusername%", "%httppassword%" in this order
  // with the settings' credentials. The result carries passwords: never log or show it.
  std::string ExpandCredentials(std::string_view text) const;

  // The text cut before its last "(" with trailing white space removed; unchanged without "(".
  std::string CutBracketSuffix(std::string_view text) const;

  CFunctions(const CFunctions&) = delete;
  CFunctions& operator=(const CFunctions&) = delete;

 private:
  CFunctions() = default;

  std::chrono::milliseconds close_wait_ = kCloseWait;
};

}  // namespace brelvo
