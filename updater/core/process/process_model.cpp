#include "updater/core/process/process_model.h"

namespace brelvo::process_model {

bool HasHtmlMessage() { return false; }
bool HasLicense() { return false; }
bool HasSections() { return false; }
bool RollbackEnabled() { return false; }
void ReadInstalledSections() {}
void ConfigureTransfers(TargetId) {}
void ClearRun() {}

}  // namespace brelvo::process_model
