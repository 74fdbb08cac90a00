// CPaths operations that take the application's values from the settings.
#include "updater/core/paths.h"
#include "updater/core/settings.h"

namespace brelvo {

bool CPaths::InitUpdatePaths() {
  const CSettings& s = CSettings::GetInstance();
  return InitUpdatePaths(s.GetAppName(), s.GetAppVersion(), s.GetAppLocation(), s.GetUpdateUrl());
}

std::string CPaths::ExpandVariables(std::string_view text) const {
  const CSettings& s = CSettings::GetInstance();
  return ExpandVariables(text, s.GetAppName(), s.GetAppRoot());
}

}  // namespace brelvo
