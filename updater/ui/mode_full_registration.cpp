#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/run_mode_window.h"
#include "updater/ui/gui_prompts.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/pictures.h"

namespace brelvo {

void RegisterFullMode() {
  InitWizardResources();
  static QtCloseApplicationPrompt prompt;
  CFunctions::GetInstance().SetCloseApplicationPrompt(&prompt);
  RegisterRunModeWindow(std::string(kRunModeFull), [](const RunModeContext& context) {
    return std::make_unique<CModeFullSheet>(context.process, context.task);
  });
}

}  // namespace brelvo
