/*
 * Shared plumbing of the install sub-threads: a progress snapshot goes out only when it differs
 * from the last one, and one backup thread is started lazily and ends with its step.
 */
#include <string_view>

#include "updater/core/language.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup.h"
#include "updater/update/install_steps.h"

namespace brelvo {

std::string FormatActionText(int id, const std::string& name) {
  std::string text = CLanguage::GetInstance().GetText(id);
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

CInstallStep::CInstallStep() = default;
CInstallStep::~CInstallStep() = default;

void CInstallStep::Report() {
  if (reported_ == progress_) return;
  // A failed post leaves reported_ unchanged, so the next call tries again.
  if (PostToOwner(WMU_INSTALL_PROGRESS, 0, 0, progress_)) reported_ = progress_;
}

CBackUp& CInstallStep::Backup() {
  if (!backup_) {
    backup_ = std::make_unique<CBackUp>();
    backup_->SetOwner(ThreadId());
    backup_->Start();
  }
  return *backup_;
}

int CInstallStep::ExitInstance() {
  backup_.reset();
  return 0;
}

}  // namespace brelvo
