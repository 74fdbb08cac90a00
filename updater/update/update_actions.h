// The action records of the update description: the actions of a FILE (copy, download, run,
// delete, register, setfileattr, unzip) and of an event (run, close, setmode, skipnexttask,
// startnexttask, closeapplication, stopservice, shownotifier).
//
// Every record starts with CAction, whose type name is one of the constants of
// updater/core/constants.h (kAction..., kEventAction...). Code that receives an action compares
// the type name, or asks As<T>() for the record class. A record is made once with all its values;
// only the success mark of a copy changes afterwards. Records are not copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo {

// The common first part of every action record.
class CAction {
 public:
  explicit CAction(std::string_view type) : type_(type) {}
  virtual ~CAction() = default;
  CAction(const CAction&) = delete;
  CAction& operator=(const CAction&) = delete;

  // The action's type as the program's constant text ("run", "copy", ...).
  const std::string& GetType() const { return type_; }

  // The record as class T, or null when it is another class. The event "run" and the file "run"
  // share their type name but not their class.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(this);
  }
  template <class T>
  T* As() {
    return dynamic_cast<T*>(this);
  }

 private:
  std::string type_;
};

// A flag shared between a copy action and the actions that wait for its success. Set once by
// the install task, read by the update process; safe to read from any thread.
using CompletionFlag = std::atomic<bool>;

// ---- Event actions (read from EVENTS; the update process runs them) ----

// "run": start LOCATION with PARAMETERS without waiting. An action with a precondition (the
// self-update copier) is ready only once that flag is set; the update process passes over a run
// action that is not ready.
class CEventActionRun : public CAction {
 public:
  CEventActionRun(std::string location, std::string parameters,
                  std::shared_ptr<const CompletionFlag> precondition = nullptr);
  const std::string& GetLocation() const { return location_; }
  const std::string& GetParameters() const { return parameters_; }
  // True without a precondition, else once the precondition's flag is set.
  bool IsReady() const { return !precondition_ || precondition_->load(); }

 private:
  std::string location_;
  std::string parameters_;
  std::shared_ptr<const CompletionFlag> precondition_;
};

// "setmode": change the user interface to MODE (as written).
class CEventActionSetMode : public CAction {
 public:
  explicit CEventActionSetMode(std::string mode);
  const std::string& GetMode() const { return mode_; }

 private:
  std::string mode_;
};

// "closeapplication": close FILENAME, asking first when ask user is set.
class CEventActionCloseApplication : public CAction {
 public:
  CEventActionCloseApplication(std::string title, std::string file_name, bool ask_user);
  const std::string& GetTitle() const { return title_; }
  const std::string& GetFileName() const { return file_name_; }
  bool GetAskUser() const { return ask_user_; }

 private:
  std::string title_;
  std::string file_name_;
  bool ask_user_;
};

// "stopservice": stop SERVICENAME and wait at most the maximum wait time (seconds).
class CEventActionStopService : public CAction {
 public:
  CEventActionStopService(std::string title, std::string service_name, bool ask_user,
                          std::int32_t max_wait_time);
  const std::string& GetTitle() const { return title_; }
  const std::string& GetServiceName() const { return service_name_; }
  bool GetAskUser() const { return ask_user_; }
  std::int32_t GetMaxWaitTime() const { return max_wait_time_; }

 private:
  std::string title_;
  std::string service_name_;
  bool ask_user_;
  std::int32_t max_wait_time_;
};

// "shownotifier": show TITLE and DESCRIPTION in the silent mode's notifier.
class CEventActionShowNotifier : public CAction {
 public:
  CEventActionShowNotifier(std::string title, std::string description);
  const std::string& GetTitle() const { return title_; }
  const std::string& GetDescription() const { return description_; }

 private:
  std::string title_;
  std::string description_;
};

// ---- File actions (read from FILES; the download and install tasks carry them out) ----

// "copy": copy the old location to the new one, replacing an existing file when overwrite is set.
// A copy may name the SHA-256 digest its source must have (the self-update copy does when its
// description gives one); the install task checks it before copying and marks a copy that
// succeeded, which readies the actions waiting for it.
class CFileActionCopy : public CAction {
 public:
  CFileActionCopy(std::string old_location, std::string new_location, bool overwrite);
  const std::string& GetOldLocation() const { return old_location_; }
  const std::string& GetNewLocation() const { return new_location_; }
  bool GetOverwrite() const { return overwrite_; }

  // 64 hex digits, or empty when the source is not checked.
  void SetSourceDigest(std::string sha256_hex) { source_digest_ = std::move(sha256_hex); }
  const std::string& GetSourceDigest() const { return source_digest_; }
  // True when no digest is set, or the file at the old location has it (hex letters in either
  // case); false when the file can't be read or differs.
  bool SourceMatchesDigest() const;

  // Called by the install task once the copy has succeeded.
  void MarkSucceeded() { succeeded_->store(true); }
  bool GetSucceeded() const { return succeeded_->load(); }
  // The flag that MarkSucceeded sets, for actions that must wait for this copy.
  std::shared_ptr<const CompletionFlag> GetSuccessFlag() const { return succeeded_; }

 private:
  std::string old_location_;
  std::string new_location_;
  bool overwrite_;
  std::string source_digest_;
  std::shared_ptr<CompletionFlag> succeeded_ = std::make_shared<CompletionFlag>(false);
};

// "download": fetch the file from the first location that answers into the destination. The
// locations are alternatives of the same file, tried in order. A temporary download is deleted
// when the update ends.
class CFileActionDownload : public CAction {
 public:
  static constexpr int kMaxLocations = 100;

  CFileActionDownload(std::string destination, bool temporary);
  // Appends a location; `shown` is the form that may be logged or shown (credential markers not
  // replaced, address user information masked); when empty, the location with its address user
  // information masked. False, and nothing stored, when kMaxLocations are held already.
  bool AddLocation(std::string location, std::string shown = "");
  int GetLocationCount() const { return static_cast<int>(locations_.size()); }
  // The location with credentials put in, for the transfer only: never log or show it.
  const std::string& GetLocation(int index) const { return locations_.at(index); }
  // The location for the log and the user interface.
  const std::string& GetShownLocation(int index) const { return shown_.at(index); }
  const std::string& GetDestination() const { return destination_; }
  bool GetTemporary() const { return temporary_; }

 private:
  std::vector<std::string> locations_;
  std::vector<std::string> shown_;
  std::string destination_;
  bool temporary_;
};

// "run": start the location with the parameters, waiting for it to end when wait is set.
class CFileActionRun : public CAction {
 public:
  CFileActionRun(std::string location, std::string parameters, bool wait);
  const std::string& GetLocation() const { return location_; }
  const std::string& GetParameters() const { return parameters_; }
  bool GetWait() const { return wait_; }

 private:
  std::string location_;
  std::string parameters_;
  bool wait_;
};

// "delete": delete the location, asking first when ask user is set.
class CFileActionDelete : public CAction {
 public:
  CFileActionDelete(std::string location, bool ask_user);
  const std::string& GetLocation() const { return location_; }
  bool GetAskUser() const { return ask_user_; }

 private:
  std::string location_;
  bool ask_user_;
};

// "register": register the library at the location; ask user set means a failure is reported
// as a warning the user answers.
class CFileActionRegister : public CAction {
 public:
  CFileActionRegister(std::string location, bool ask_user);
  const std::string& GetLocation() const { return location_; }
  bool GetAskUser() const { return ask_user_; }

 private:
  std::string location_;
  bool ask_user_;
};

// Windows file attribute bits of a "setfileattr" action.
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeCompressed = 0x800;

// "setfileattr": give the location the attribute bits.
class CFileActionSetFileAttr : public CAction {
 public:
  CFileActionSetFileAttr(std::string location, std::uint32_t attributes);
  const std::string& GetLocation() const { return location_; }
  std::uint32_t GetAttributes() const { return attributes_; }

 private:
  std::string location_;
  std::uint32_t attributes_;
};

// "unzip": extract the archive at the location into the destination folder.
class CFileActionUnzip : public CAction {
 public:
  CFileActionUnzip(std::string location, std::string destination);
  const std::string& GetLocation() const { return location_; }
  const std::string& GetDestination() const { return destination_; }

 private:
  std::string location_;
  std::string destination_;
};

}  // namespace brelvo
