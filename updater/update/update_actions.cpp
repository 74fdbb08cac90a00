/*
 * Builds the action objects of an update and holds the little logic they have of their own. Each
 * constructor passes the constant for its kind to CAction and stores its arguments as given;
 * nothing here carries an action out. Only two methods do more: a copy action can compare its
 * source file with an expected digest, and a download action collects its addresses together with
 * the text to show for them.
 */
#include "updater/update/update_actions.h"

#include "platform/file_digest.h"
#include "updater/core/address_masking.h"
#include "updater/core/constants.h"
#include "updater/core/native_path.h"
#include "updater/core/text_helpers.h"

namespace brelvo {

// The action shares ownership of the precondition, so the flag lives at least as long as the
// action, which can read but not change it through this pointer.
CEventActionRun::CEventActionRun(std::string location, std::string parameters,
                                 std::shared_ptr<const CompletionFlag> precondition)
    : CAction(kEventActionRun),
      location_(std::move(location)),
      parameters_(std::move(parameters)),
      precondition_(std::move(precondition)) {}

CEventActionSetMode::CEventActionSetMode(std::string mode)
    : CAction(kEventActionSetMode), mode_(std::move(mode)) {}

CEventActionCloseApplication::CEventActionCloseApplication(std::string title, std::string file_name,
                                                           bool ask_user)
    : CAction(kEventActionCloseApplication),
      title_(std::move(title)),
      file_name_(std::move(file_name)),
      ask_user_(ask_user) {}

// The wait time is kept without a range check, so negative values reach whoever reads it.
CEventActionStopService::CEventActionStopService(std::string title, std::string service_name,
                                                 bool ask_user, std::int32_t max_wait_time)
    : CAction(kEventActionStopService),
      title_(std::move(title)),
      service_name_(std::move(service_name)),
      ask_user_(ask_user),
      max_wait_time_(max_wait_time) {}

CEventActionShowNotifier::CEventActionShowNotifier(std::string title, std::string description)
    : CAction(kEventActionShowNotifier),
      title_(std::move(title)),
      description_(std::move(description)) {}

// The expected digest isn't an argument here; it has to be set separately before
// SourceMatchesDigest has anything to compare.
CFileActionCopy::CFileActionCopy(std::string old_location, std::string new_location, bool overwrite)
    : CAction(kActionCopy),
      old_location_(std::move(old_location)),
      new_location_(std::move(new_location)),
      overwrite_(overwrite) {}

bool CFileActionCopy::SourceMatchesDigest() const {
  // Without an expected digest the file isn't even opened, so true means "no mismatch known"
  // rather than "verified".
  if (source_digest_.empty()) return true;
  auto actual = platform::FileDigestHex(platform::DigestKind::kSha256, ToNativePath(old_location_));
  // A file whose digest can't be computed counts as a mismatch. Only the expected digest is
  // lowered ("AB12" becomes "ab12"), so the comparison relies on FileDigestHex returning
  // lower-case hex.
  return actual && *actual == LowerCaseCopy(source_digest_);
}

// A new download action gets no address here; they are added one at a time through AddLocation.
CFileActionDownload::CFileActionDownload(std::string destination, bool temporary)
    : CAction(kActionDownload), destination_(std::move(destination)), temporary_(temporary) {}

bool CFileActionDownload::AddLocation(std::string location, std::string shown) {
  // At the limit nothing is added to either list, so the two stay equally long.
  if (GetLocationCount() >= kMaxLocations) return false;
  // Must come before the address is moved into locations_, since MaskAddress still reads it. Both
  // lists grow together, so the same index gives an address and its shown text.
  shown_.push_back(shown.empty() ? MaskAddress(location, AddressUse::kUrl) : std::move(shown));
  locations_.push_back(std::move(location));
  return true;
}

CFileActionRun::CFileActionRun(std::string location, std::string parameters, bool wait)
    : CAction(kActionRun),
      location_(std::move(location)),
      parameters_(std::move(parameters)),
      wait_(wait) {}

CFileActionDelete::CFileActionDelete(std::string location, bool ask_user)
    : CAction(kActionDelete), location_(std::move(location)), ask_user_(ask_user) {}

CFileActionRegister::CFileActionRegister(std::string location, bool ask_user)
    : CAction(kActionRegister), location_(std::move(location)), ask_user_(ask_user) {}

CFileActionSetFileAttr::CFileActionSetFileAttr(std::string location, std::uint32_t attributes)
    : CAction(kActionSetFileAttr), location_(std::move(location)), attributes_(attributes) {}

CFileActionUnzip::CFileActionUnzip(std::string location, std::string destination)
    : CAction(kActionUnzip), location_(std::move(location)), destination_(std::move(destination)) {}

}  // namespace brelvo
