/*
 * Chooses the first page of the station and tells the main window with one redirect event. It
 * opens the store, reads the configuration and, for an unbound station, looks up the MAC address;
 * the first step that fails ends the run with an error event.
 */
#include "core/pos/data/store.h"
#include "core/pos/logger.h"
#include "core/pos/shell.h"
#include "pkg/base/errors/errors.h"
#include "pkg/dirs.h"
#include "pkg/utils/mac.h"

namespace pos::core {
namespace {

// Payload gives JSON text; it is parsed so that the page receives an object and not a quoted
// string.
void redirectError(tovarine::Operation& main, uint32_t code, const char* text) {
  (void)main.SendMessage("event.page.redirect.error",
                         nlohmann::ordered_json::parse(errors::Error(code, text).Payload()));
}

}  // namespace

void initServer(tovarine::Operation& main) {
  if (auto st = data::OpenStore(baseDir(), l()); !st) {
    l().Errorf("{}", st.error().Text());
    return redirectError(main, 500, "数据库加载失败");
  }
  auto rec = data::GetInitConfig(Context::Background());
  if (!rec) return redirectError(main, 500, "配置文件加载失败");
  // A missing row and a row with Bound 0 both count as unbound and go on to the init page.
  if (*rec && (*rec)->Bound != 0) {
    (void)main.SendMessage("event.page.redirect.login", std::nullopt);
    return;
  }
  auto mac = utils::ExtractMac();
  if (!mac) {
    l().Errorf("{}", mac.error().Text());
    return redirectError(main, 500, "获取mac地址失败");
  }
  (void)main.SendMessage("event.page.redirect.init", nlohmann::ordered_json(*mac));
}

}  // namespace pos::core
