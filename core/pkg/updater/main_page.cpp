/*
 * Hands out a function without state that looks up manager and window anew on each call, so it can
 * be made before either exists.
 */
#include "core/pkg/updater/main_page.h"

#include <nlohmann/json.hpp>

#include "pkg/tovarine/win_manager.h"

namespace pos::updater {

MainPageSender MainWindowSender() {
  return [](std::string_view event, const std::string& payload) {
    auto* manager = tovarine::Manager();
    if (!manager) return;
    auto main = manager->GetWindByID("main");
    if (!main) return;
    (void)main->SendMessage(std::string(event), nlohmann::ordered_json(payload));
  };
}

}  // namespace pos::updater
