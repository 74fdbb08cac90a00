/*
 * Connects the full mode to the core: it loads the wizard resources, hands over the Qt prompts and
 * registers a factory that builds the window from the run's context.
 */
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/run_mode_window.h"
#include "updater/ui/gui_prompts.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/pictures.h"
#include "updater/update/internet.h"

namespace brelvo {

void RegisterFullMode() {
  InitWizardResources();
  // Static because its address is handed out and must outlive this call.
  static QtCloseApplicationPrompt close_prompt;
  CFunctions::GetInstance().SetCloseApplicationPrompt(&close_prompt);
  static QtProxyAuthenticationPrompt proxy_prompt;
  CInternet::GetInstance().SetProxyAuthenticationPrompt(&proxy_prompt);
  RegisterRunModeWindow(std::string(kRunModeFull), [](const RunModeContext& context) {
    return std::make_unique<CModeFullSheet>(context.process, context.task);
  });
}

}  // namespace brelvo
