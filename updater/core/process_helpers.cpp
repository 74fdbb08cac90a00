/*
 * Looks up and ends programs through the platform's process table, and turns version numbers into
 * a code and a name. TerminateApplication asks FindProcess first, so the run state changes only
 * when a match runs. The NT forms forward to the plain ones and give the same results.
 * GetWindowsVersionName feeds fixed numbers to WindowsVersionCode instead of querying the system.
 */
#include "updater/core/process_helpers.h"

#include "platform/process_table.h"
#include "updater/core/run_state.h"
#include "updater/core/text_helpers.h"

namespace brelvo {

void BindSystemFunctions() {}
void UnbindSystemFunctions() {}

int WindowsVersionCode(int platform_id, int major, int minor, std::string_view service_pack,
                       std::string& name) {
  // A text shorter than two characters gives '\0', which matches no letter below and so selects
  // the plain release. " C" with 4.0 gives OSR2.
  char sp = service_pack.size() >= 2 ? service_pack[1] : '\0';
  if (platform_id == 1 && major == 4) {
    if (minor == 0) {
      bool osr2 = sp == 'B' || sp == 'C';
      name = osr2 ? "Windows 95 OSR2" : "Windows 95";
      // The second edition's code is the plain one plus 256: 1 becomes 257 here, and 2 becomes 258
      // below.
      return osr2 ? 257 : 1;
    }
    if (minor == 10) {
      bool se = sp == 'A';
      name = se ? "Windows 98 SE" : "Windows 98";
      return se ? 258 : 2;
    }
    if (minor == 90) {
      name = "Windows Me";
      return 3;
    }
  }
  if (platform_id == 2) {
    struct Row {
      int major, minor, code;
      const char* name;
    };
    if (major == 3) {
      name = "Windows NT 3";
      return kWindowsNt3;
    }
    if (major == 4) {
      name = "Windows NT 4";
      return kWindowsNt4;
    }
    // Both numbers must match a row exactly; 10.0 matches none and falls through to -1 and
    // "<unknown>".
    for (const Row& r : {Row{5, 0, 6, "Windows 2000"}, Row{5, 1, 7, "Windows XP"},
                         Row{5, 2, 8, "Windows 2003"}, Row{6, 0, 10, "Windows Server 2008"},
                         Row{6, 1, 11, "Windows 7"}, Row{6, 2, kWindows8, "Windows 8"}}) {
      if (r.major == major && r.minor == minor) {
        name = r.name;
        return r.code;
      }
    }
  }
  name = "<unknown>";
  return kWindowsUnknown;
}

int GetWindowsVersionName(std::string& name, int& platform_id) {
  platform_id = 2;
  return WindowsVersionCode(platform_id, 6, 2, "", name);
}

bool FindProcess(std::string_view name) {
  return platform::IsProcessRunning(name, platform::NameMatch::kIgnoreCase);
}

bool TerminateApplication(std::string_view name, bool terminate) {
  if (!FindProcess(name)) return true;
  // Set before the processes are told to end, and left alone by the early return above.
  CRunState::GetInstance().SetApplicationClosed(true);
  platform::EndProcessesByName(name,
                               terminate ? platform::EndMode::kForce : platform::EndMode::kPolite,
                               platform::NameMatch::kIgnoreCase);
  return false;
}

bool FindProcessNT(std::string_view name) { return FindProcess(name); }

bool TerminateApplicationNT(std::string_view name, bool terminate) {
  return TerminateApplication(name, terminate);
}

std::string GetProcessModuleName(pid_t pid) {
  auto name = platform::ProcessImageName(pid);
  return name ? LowerCaseCopy(*name) : "";
}

}  // namespace brelvo
