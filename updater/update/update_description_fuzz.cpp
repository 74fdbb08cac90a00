// Update descriptions, selector files and restore information from outside: loading (plain and
// enciphered) and parsing must never crash, a failed parse must leave the store empty, and
// restore information that reads must write and read back to the same text.
//
// An input that begins with "ENC:" is taken as the hexadecimal plaintext of an enciphered
// description: it is enciphered with the build's key, so that the search reaches the decoding.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/socket_owner.h"
#include "updater/core/paths.h"
#include "updater/update/enciphered_form.h"
#include "updater/update/restore_info.h"
#include "updater/update/update_events.h"
#include "updater/update/update_info.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace brelvo;
  static const fs::path dir = [] {
    // Memory-backed where there is such a folder: every input is written to a file twice.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("update_description_fuzz_" + std::to_string(platform::SelfPid()));
    fs::create_directories(d);
    static const std::string* const scratch = new std::string(d.string());  // kept to the end
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*scratch, ec);
    });
    setenv("XDG_STATE_HOME", d.c_str(), 1);
    CPaths::GetInstance().InitSystemPaths();
    CPaths::GetInstance().InitUpdatePaths("Fuzz", "1.0", "/opt/fuzz/fuzz",
                                          "http://127.0.0.1/u/updatefile.xml");
    return d;
  }();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("ENC:")) bytes = brelvo::testing::EncipherHexText(bytes.substr(4));
  const std::string path = (dir / "updatefile.xml").string();
  WriteFile(path, bytes);

  CUpdateInfo& info = CUpdateInfo::GetInstance();
  CUpdateEvents& events = CUpdateEvents::GetInstance();
  info.Reset();
  events.DeleteEvents();
  if (!info.ParseUpdateFile(path)) {
    if (!info.GetVersion().empty() || info.GetFileCount() != 0 || info.GetSectionCount() != 0 ||
        events.GetEvent(EVENT_ONCLOSE).GetActionCount() != 0) {
      std::abort();  // a failed description left something behind
    }
  }
  (void)info.ReadUpdateSelector(path);
  info.Reset();
  events.DeleteEvents();

  CRestoreInfo& restore = CRestoreInfo::GetInstance();
  if (restore.Read(path)) {
    const std::string text = restore.GetText();
    const std::string again = (dir / "restoreinfo.xml").string();
    if (restore.Write(again) && (!restore.Read(again) || restore.GetText() != text)) {
      std::abort();  // written restore information does not read back the same
    }
  }
  restore.Reset();
  return 0;
}
