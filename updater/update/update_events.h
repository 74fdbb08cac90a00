// The events of an update run and their action lists, read from the EVENTS node of the update
// description. The update process raises the events and runs their actions.
#pragma once

#include <array>
#include <string_view>

#include "updater/core/xml_cursor.h"
#include "updater/update/update_records.h"

namespace brelvo {

// Event numbers (6 and 7 are not used).
inline constexpr int EVENT_ONNEWVERSION = 0;
inline constexpr int EVENT_ONNONEWVERSION = 1;
inline constexpr int EVENT_BEFOREHTMLMESSAGE = 2;
inline constexpr int EVENT_AFTERHTMLMESSAGE = 3;
inline constexpr int EVENT_BEFORELICENSE = 4;
inline constexpr int EVENT_AFTERLICENSE = 5;
inline constexpr int EVENT_BEFORESELECTUPDATE = 8;
inline constexpr int EVENT_AFTERSELECTUPDATE = 9;
inline constexpr int EVENT_BEFOREDOWNLOAD = 10;
inline constexpr int EVENT_AFTERDOWNLOAD = 11;
inline constexpr int EVENT_BEFOREINSTALL = 12;
inline constexpr int EVENT_AFTERINSTALL = 13;
inline constexpr int EVENT_BEFOREROLLBACK = 14;
inline constexpr int EVENT_AFTERROLLBACK = 15;
inline constexpr int EVENT_ONCLOSE = 16;
inline constexpr int kEventCount = 17;

// An event's number, its element in EVENTS and its name in the log.
struct UpdateEventName {
  int number;
  std::string_view element;
  std::string_view log_name;
};

// The 15 events in ascending number.
extern const std::array<UpdateEventName, 15> kUpdateEvents;

// The log name of the event ("EVENT_ONCLOSE"); empty for a number without an event.
std::string_view EventLogName(int number);

// The event lists. Process-wide; no lock: the lists are filled by the version check while the
// update process waits for it, and read by the update process afterwards.
class CUpdateEvents {
 public:
  // The lists, made empty on the first call.
  static CUpdateEvents& GetInstance();

  // The list of the event number (0 to kEventCount - 1; each list exists, empty at first).
  CEventData& GetEvent(int number) { return lists_.at(static_cast<size_t>(number)); }

  // Reads every event of EVENTS (the document's current element) into its list, appending to
  // what the list holds: the first element of each event name, its ACTION children in document
  // order; unknown action types are passed over. Logs the "EVENTS INFO" block. False, with one
  // "UPDATEFILE PARSE ERROR: " line, only when an event holds more actions than its list: the
  // caller then refuses the whole description.
  bool ParseEvents(CXmlCursor& doc);

  // Reads the ACTION children of the event element (the current element) into the list; with no
  // list the actions are read and dropped. False at the first action beyond the list's capacity.
  bool ParseEventActions(CXmlCursor& doc, CEventData* list);

  // Deletes every action of every list; the lists stay usable (empty).
  void DeleteEvents();

  // The action counts of all lists, and the undoing of everything added after such counts (a
  // description that failed to parse leaves nothing behind).
  std::array<int, kEventCount> GetCounts() const;
  void TruncateTo(const std::array<int, kEventCount>& counts);

  CUpdateEvents(const CUpdateEvents&) = delete;
  CUpdateEvents& operator=(const CUpdateEvents&) = delete;

 private:
  CUpdateEvents() = default;

  std::array<CEventData, kEventCount> lists_;
};

}  // namespace brelvo
