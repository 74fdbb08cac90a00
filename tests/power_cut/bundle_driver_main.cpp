// The station's front-end bundle code alone, for the power-cut test (bundle.sh): one release check
// that prepares a bundle, or one start that swaps it in. Log lines go to stderr.
//
//   bundle_driver check RESOURCE_DIR VERSION_URL   exits 0 when a bundle was prepared
//   bundle_driver start RESOURCE_DIR               exits 0 when a bundle is in place in dist
#include <cstdio>
#include <string>
#include <string_view>

#include "core/pkg/updater/check_update.h"
#include "core/pkg/updater/local_resource.h"
#include "core/pkg/updater/settings.h"
#include "pkg/base/log/logger.h"

namespace {

class StderrLogger : public pos::log::Logger {
 public:
  void Write(pos::log::Level, std::string_view msg, const std::source_location&) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(msg.size()), msg.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string verb = argc > 2 ? argv[1] : "";
  if ((verb != "check" || argc != 4) && (verb != "start" || argc != 3)) {
    std::fprintf(stderr,
                 "usage: bundle_driver check RESOURCE_DIR VERSION_URL | start RESOURCE_DIR\n");
    return 2;
  }
  pos::updater::Settings s = pos::updater::DefaultSettings();
  s.resource_dir = argv[2];
  s.root_dir = s.resource_dir + "/..";
  s.app_name = "pos";
  s.distribution = "5";
  s.app_version = "1";
  if (verb == "check") s.check_update_url = argv[3];
  s.version_query_timeout = std::chrono::milliseconds(5000);
  pos::updater::SetSettings(s);
  StderrLogger l;
  if (verb == "start") return pos::updater::CheckLocalResource(l) ? 0 : 1;
  auto resp = pos::updater::CheckUpdate(l, "");
  return resp && resp->level == 1 ? 0 : 1;
}
