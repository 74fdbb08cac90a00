/*
 * Turns the EVENTS node into action records, one list per event number. ParseEvents goes through
 * kUpdateEvents, moves the cursor to the element of an event and gives it with the matching list
 * to ParseEventActions, which takes a record from ReadAction for an ACTION and appends it. They
 * all share one cursor, so a method that enters an element must leave it before it returns, or the
 * next search runs at the wrong level. Parsing doesn't undo a partial result: the caller takes
 * GetCounts beforehand and passes them to TruncateTo after a failure.
 */
#include "updater/update/update_events.h"

#include <memory>

#include "updater/core/constants.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/test_reset.h"
#include "updater/core/text_helpers.h"
#include "updater/update/description_reading.h"

namespace brelvo {

// The row order is the order in which events are read and logged. A row's position is not its
// event number: 6 and 7 have no row, so EVENT_BEFORESELECTUPDATE, number 8, stands at index 6.
const std::array<UpdateEventName, 15> kUpdateEvents = {{
    {EVENT_ONNEWVERSION, "ONNEWVERSION", "EVENT_ONNEWVERSION"},
    {EVENT_ONNONEWVERSION, "ONNONEWVERSION", "EVENT_ONNONEWVERSION"},
    {EVENT_BEFOREHTMLMESSAGE, "BEFOREHTMLMESSAGE", "EVENT_BEFOREHTMLMESSAGE"},
    {EVENT_AFTERHTMLMESSAGE, "AFTERHTMLMESSAGE", "EVENT_AFTERHTMLMESSAGE"},
    {EVENT_BEFORELICENSE, "BEFORELICENSE", "EVENT_BEFORELICENSE"},
    {EVENT_AFTERLICENSE, "AFTERLICENSE", "EVENT_AFTERLICENSE"},
    {EVENT_BEFORESELECTUPDATE, "BEFORESELECTUPDATE", "EVENT_BEFORESELECTUPDATE"},
    {EVENT_AFTERSELECTUPDATE, "AFTERSELECTUPDATE", "EVENT_AFTERSELECTUPDATE"},
    {EVENT_BEFOREDOWNLOAD, "BEFOREDOWNLOAD", "EVENT_BEFOREDOWNLOAD"},
    {EVENT_AFTERDOWNLOAD, "AFTERDOWNLOAD", "EVENT_AFTERDOWNLOAD"},
    {EVENT_BEFOREINSTALL, "BEFOREINSTALL", "EVENT_BEFOREINSTALL"},
    {EVENT_AFTERINSTALL, "AFTERINSTALL", "EVENT_AFTERINSTALL"},
    {EVENT_BEFOREROLLBACK, "BEFOREROLLBACK", "EVENT_BEFOREROLLBACK"},
    {EVENT_AFTERROLLBACK, "AFTERROLLBACK", "EVENT_AFTERROLLBACK"},
    {EVENT_ONCLOSE, "ONCLOSE", "EVENT_ONCLOSE"},
}};

std::string_view EventLogName(int number) {
  for (const UpdateEventName& e : kUpdateEvents) {
    if (e.number == number) return e.log_name;
  }
  // Numbers 6 and 7 end here too, although lists exist for them.
  return {};
}

namespace {

// The text of the first child of that name (looked for from the first child on); empty when
// there is none.
std::string ChildText(CXmlCursor& doc, std::string_view name) {
  return FindChild(doc, name) ? doc.GetData() : "";
}

// "MAXWAITTIME" read as a decimal number; 5 seconds without the element.
constexpr std::int32_t kDefaultMaxWaitTime = 5;

std::unique_ptr<CAction> ReadRun(CXmlCursor& doc) {
  const CPaths& paths = CPaths::GetInstance();
  doc.IntoElem();
  std::string location;
  // Path variables are put in while parsing, so the record holds the finished location; the
  // constants of CUpdateInfo are not applied here.
  if (doc.FindElem("LOCATION")) location = paths.ExpandVariables(doc.GetData());
  // PARAMETERS only after LOCATION (from the first child when there is none).
  std::string parameters;
  // Written as PARAMETERS, LOCATION, the search starts behind LOCATION and the parameters stay
  // empty.
  if (doc.FindElem("PARAMETERS")) parameters = paths.ExpandVariables(doc.GetData());
  doc.OutOfElem();
  // Logged before the return, because the strings are moved into the record there.
  CLog::GetInstance().WriteFormat("   EventActionType={} RunLocation={} Parameters={}",
                                  kEventActionRun, location, parameters);
  // No precondition is passed, so a run action read from EVENTS is ready at once.
  return std::make_unique<CEventActionRun>(std::move(location), std::move(parameters));
}

std::unique_ptr<CAction> ReadSetMode(CXmlCursor& doc) {
  doc.IntoElem();
  std::string mode = ChildText(doc, "MODE");
  doc.OutOfElem();
  CLog::GetInstance().WriteFormat("   EventActionType={} Mode={}", kEventActionSetMode, mode);
  return std::make_unique<CEventActionSetMode>(std::move(mode));
}

std::unique_ptr<CAction> ReadCloseApplication(CXmlCursor& doc) {
  doc.IntoElem();
  std::string title = ChildText(doc, "TITLE");
  std::string file_name = ChildText(doc, "FILENAME");
  // A missing ASKUSER means asking. The test order matters: GetData belongs to ASKUSER only after
  // FindChild has moved the cursor there.
  const bool ask_user = !FindChild(doc, "ASKUSER") || FlagTrueUnlessFalse(doc.GetData());
  doc.OutOfElem();
  CLog::GetInstance().WriteFormat("   EventActionType={} Title={} Filename={}",
                                  kEventActionCloseApplication, title, file_name);
  return std::make_unique<CEventActionCloseApplication>(std::move(title), std::move(file_name),
                                                        ask_user);
}

std::unique_ptr<CAction> ReadStopService(CXmlCursor& doc) {
  doc.IntoElem();
  std::string title = ChildText(doc, "TITLE");
  std::string service = ChildText(doc, "SERVICENAME");
  const bool ask_user = !FindChild(doc, "ASKUSER") || FlagTrueUnlessFalse(doc.GetData());
  // The default of 5 stands in for a missing element only. A MAXWAITTIME that is present goes
  // through ReadDecimalPrefix whatever its text, and the result is stored without a range check.
  const std::int32_t wait =
      FindChild(doc, "MAXWAITTIME") ? ReadDecimalPrefix(doc.GetData()) : kDefaultMaxWaitTime;
  doc.OutOfElem();
  CLog::GetInstance().WriteFormat(
      "   EventActionType={} Title={} Servicename={} AskUser={} MaxWaitTime={} ",
      kEventActionStopService, title, service, ask_user ? 1 : 0, wait);
  return std::make_unique<CEventActionStopService>(std::move(title), std::move(service), ask_user,
                                                   wait);
}

std::unique_ptr<CAction> ReadShowNotifier(CXmlCursor& doc) {
  doc.IntoElem();
  std::string title = ChildText(doc, "TITLE");
  std::string description = ChildText(doc, "DESCRIPTION");
  doc.OutOfElem();
  CLog::GetInstance().WriteFormat("   EventActionType={} Title={} Description={}",
                                  kEventActionShowNotifier, title, description);
  return std::make_unique<CEventActionShowNotifier>(std::move(title), std::move(description));
}

// The record of the ACTION at the cursor; null for an unknown type.
std::unique_ptr<CAction> ReadAction(CXmlCursor& doc) {
  // The comparisons below are exact, so a type in other letter case counts as unknown.
  const std::string type = doc.GetAttrib("type");
  if (type == kEventActionRun) return ReadRun(doc);
  // Types without values of their own need no record class: a plain CAction carries the name, and
  // code must recognise them by GetType, not As<T>().
  if (type == kEventActionClose) return std::make_unique<CAction>(kEventActionClose);
  if (type == kEventActionSetMode) return ReadSetMode(doc);
  if (type == kEventActionSkipNextTask) return std::make_unique<CAction>(kEventActionSkipNextTask);
  if (type == kEventActionStartNextTask) {
    return std::make_unique<CAction>(kEventActionStartNextTask);
  }
  if (type == kEventActionCloseApplication) return ReadCloseApplication(doc);
  if (type == kEventActionStopService) return ReadStopService(doc);
  if (type == kEventActionShowNotifier) return ReadShowNotifier(doc);
  return nullptr;
}

}  // namespace

CUpdateEvents& CUpdateEvents::GetInstance() {
  static CUpdateEvents events;
  // The registration is part of initialising a static, so it runs once however often GetInstance
  // is called.
  static const bool registered = (RegisterResetForTests([] { events.DeleteEvents(); }), true);
  (void)registered;
  return events;
}

bool CUpdateEvents::ParseEvents(CXmlCursor& doc) {
  CLog& log = CLog::GetInstance();
  WriteLogBlockHead("EVENTS INFO");
  doc.IntoElem();
  bool ok = true;
  for (const UpdateEventName& e : kUpdateEvents) {
    // The search starts from the first child for each name, so event elements may stand in any
    // order in the document.
    if (!FindChild(doc, e.element)) continue;
    log.WriteFormat("EVENTS={}:", e.log_name);
    if (!ParseEventActions(doc, &GetEvent(e.number))) {
      LogParseError(
          fmt::format("event {}: more than {} actions", e.log_name, CEventData::kMaxActions));
      ok = false;
      // Leaves the loop instead of returning, so that the cursor still steps out of EVENTS and the
      // log block gets its closing rule. Actions added so far stay in the lists.
      break;
    }
  }
  doc.OutOfElem();
  log.WriteLine(kLogRule);
  return ok;
}

bool CUpdateEvents::ParseEventActions(CXmlCursor& doc, CEventData* list) {
  doc.IntoElem();
  bool ok = true;
  // Testing ok first stops the search at the action that didn't fit.
  while (ok && doc.FindElem("ACTION")) {
    std::unique_ptr<CAction> action = ReadAction(doc);
    // An unknown type, or a call without a list, drops the record and leaves ok true, so neither
    // fails the parse.
    if (!action || list == nullptr) continue;
    ok = list->Add(std::move(action));
  }
  doc.OutOfElem();
  return ok;
}

void CUpdateEvents::DeleteEvents() {
  for (CEventData& list : lists_) list.Truncate(0);
}

std::array<int, kEventCount> CUpdateEvents::GetCounts() const {
  std::array<int, kEventCount> counts{};
  // The index is the event number, so the counts must go back to TruncateTo in the same order.
  for (size_t i = 0; i < lists_.size(); ++i) counts[i] = lists_[i].GetActionCount();
  return counts;
}

void CUpdateEvents::TruncateTo(const std::array<int, kEventCount>& counts) {
  // Works because parsing only appends: a list that held 2 actions and gained 3 is cut from 5 back
  // to the first 2.
  for (size_t i = 0; i < lists_.size(); ++i) lists_[i].Truncate(counts[i]);
}

}  // namespace brelvo
