/*
 * Maps work items to small integers for the progress bars. Copies end up in PathProgressWeight,
 * which measures a file or folder and passes the bytes to SizeToProgressWeight; other known items
 * cost a fixed 1, and an archive costs its entry count.
 */
#include "updater/update/progress_weights.h"

#include "platform/file_system.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/native_path.h"
#include "updater/update/unzipper.h"

namespace brelvo {

namespace {

constexpr int kKindCopy = 0;
constexpr int kKindDelete = 1;
constexpr int kKindRegistry = 2;
constexpr int kKindUnregister = 3;

// The path is looked at only for a copy, so it may be empty for the other kinds.
int ItemWeight(int kind, const std::string& first_path) {
  if (kind == kKindCopy) return PathProgressWeight(first_path);
  if (kind == kKindDelete || kind == kKindRegistry || kind == kKindUnregister) return 1;
  return 0;
}

}  // namespace

// The first bound that holds decides: 3 MiB is 3145728, above 2621440 but within 5242880, so it
// weighs 30.
int SizeToProgressWeight(std::int64_t size) {
  if (size <= 0) return 0;
  if (size <= 1048576) return 10;
  if (size <= 2621440) return 20;
  if (size <= 5242880) return 30;
  if (size <= 10485760) return 40;
  return 50;
}

int PathProgressWeight(const std::string& path) {
  const platform::FileInfo st = platform::InfoOf(ToNativePath(path));
  if (!st.Exists()) return 0;
  const CFunctions& f = CFunctions::GetInstance();
  if (st.IsFolder()) return SizeToProgressWeight(f.GetFolderSize(path, true));
  if (st.IsRegular()) return SizeToProgressWeight(static_cast<std::int64_t>(st.size));
  return 0;  // a pipe, socket or device holds no bytes to copy; opening one could wait for ever
}

int ActionProgressWeight(std::string_view type, const std::vector<std::string>& args) {
  // Compared before `args` is touched, so these types weigh 1 even without arguments.
  for (std::string_view one : {kActionRun, kActionRegister, kActionSetFileAttr, kActionDelete,
                               kActionRegistry, kActionIni}) {
    if (type == one) return 1;
  }
  const std::string first = args.empty() ? "" : args.front();
  if (type == kActionCopy) return PathProgressWeight(first);
  if (type == kActionUnzip) {
    CUnzipper zip("");
    zip.OpenZip(first);
    // The count has to be read while the archive is open.
    int count = zip.GetFileCount();
    zip.CloseZip();
    return count;
  }
  return 0;
}

int RestoreItemProgressWeight(int kind, const std::string& first_path) {
  return ItemWeight(kind, first_path);
}

int RollbackItemProgressWeight(int kind, const std::string& first_path) {
  return ItemWeight(kind, first_path);
}

}  // namespace brelvo
