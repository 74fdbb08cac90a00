// Test support: the settings file's content for a release, as the station fills it.
#pragma once

#include "pkg/utils/updater_config.h"

namespace pos::utils {

inline UpdaterConfig SampleUpdaterConfig() {
  UpdaterConfig c;
  c.Language = "Chinese_Simplified";
  c.RunMode = "full";
  c.SelfUpdate = "http://files.example.test/soft_update/updater_self_update_config.xml";
  c.URL = "http://files.example.test/pos/update.xml";
  c.ServerTimeout = 10000;
  c.Name = "Corvanepos端";
  c.Version = "2.4.19.7";
  c.Location = "D:\\Apps\\pos\\pos.exe";
  c.CheckConnection = false;
  c.ProxyType = "autodetect";
  return c;
}

}  // namespace pos::utils
