// The update selector file and the chain of selectors.
#include "updater/update/update_selector.h"

#include <algorithm>

#include "updater/core/address_masking.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/settings.h"
#include "updater/core/xml_cursor.h"
#include "updater/update/update_info.h"

namespace brelvo {

// Gives the location to fetch instead, or an empty text when the file is no selector or the
// installed version isn't below the minimum. An empty LOCATION therefore reads as "no selector"
// too.
std::string CUpdateInfo::ReadUpdateSelector(const std::string& path) const {
  CXmlCursor doc;
  LoadUpdateFile(path, doc);
  if (!doc.FindElem("UPDATEINFO")) return "";
  doc.IntoElem();
  if (!doc.FindElem("SEQUENCE")) return "";
  doc.IntoElem();
  if (!doc.FindElem("MINIMUMVERSION")) return "";
  const std::string minimum = doc.GetData();
  // The search runs forward from the current element; going back to the start finds LOCATION even
  // when it stands before MINIMUMVERSION.
  doc.ResetMainPos();
  if (!doc.FindElem("LOCATION")) return "";
  const std::string location = doc.GetData();
  const std::string installed = CSettings::GetInstance().GetAppVersion();
  return CFunctions::GetInstance().CompareVersions(installed, minimum) == 2 ? location : "";
}

// The first location counts as visited, so a selector that points back to it is a loop.
CUpdateSelectorChain::CUpdateSelectorChain(std::string first_location)
    : visited_{std::move(first_location)} {}

// Locations are compared as exact text. The first one is no redirection: 8 redirections make 9
// entries, and the next new location is refused.
bool CUpdateSelectorChain::Follow(const std::string& location) {
  CLog& log = CLog::GetInstance();
  if (std::ranges::find(visited_, location) != visited_.end()) {
    log.WriteFormat("CCheckVersion::CheckVersion -> update selectors loop at {}",
                    MaskAddress(location, AddressUse::kUrl));
    return false;
  }
  if (GetRedirections() >= kMaxRedirections) {
    log.WriteFormat(
        "CCheckVersion::CheckVersion -> more than {} update selectors in a row, {} not followed",
        kMaxRedirections, MaskAddress(location, AddressUse::kUrl));
    return false;
  }
  visited_.push_back(location);
  return true;
}

}  // namespace brelvo
