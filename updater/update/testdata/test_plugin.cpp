// Libraries that the install and version-check tests load: a registrable library that records
// its calls in the file named by $PLUGIN_MARKER, one whose registration fails, and an update
// selector that answers $SELECTOR_LOCATION (null when unset).
#include <cstdio>
#include <cstdlib>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void Mark(const char* what) {
  const char* path = std::getenv("PLUGIN_MARKER");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}
}  // namespace

#if defined(PLUGIN_REGISTER_OK)
EXPORT int DllRegisterServer() {
  Mark("register");
  return 0;
}
EXPORT int DllUnregisterServer() {
  Mark("unregister");
  return 0;
}
#elif defined(PLUGIN_REGISTER_FAILS)
EXPORT int DllRegisterServer() {
  Mark("register failed");
  return static_cast<int>(0x80004005u);  // E_FAIL
}
#elif defined(PLUGIN_SELECTOR)
__attribute__((constructor)) static void Loaded() { Mark("selector loaded"); }
EXPORT const char* SelectUpdate() { return std::getenv("SELECTOR_LOCATION"); }
#endif
