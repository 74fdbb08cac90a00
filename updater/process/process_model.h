// What the update process and the check-only process read from the model of a run (the update
// description, its events, the installed sections, the restore journal, the transfer facade),
// and how they set it up and clear it.
#pragma once

#include <expected>
#include <string>

#include "updater/core/message_queue.h"

namespace brelvo::process_model {

// The update description has an HTML message address, a licence text, at least one section.
bool HasHtmlMessage();
bool HasLicense();
bool HasSections();
// Roll-back is on in the update description.
bool RollbackEnabled();

// Reads the installed sections from "sections_<application name>.xml" in the updater's folder.
// A file that is there but cannot be read whole is logged and named (its path) in the error:
// no update may then decide what is new, nor write the file over.
[[nodiscard]] std::expected<void, std::string> ReadInstalledSections();

// Gives the transfer facade the settings' proxy, HTTP and FTP credentials, the server time-out,
// its owner and whom it asks for proxy credentials (both `owner`).
void ConfigureTransfers(TargetId owner);

// Clears the update description, stops the transfer facade, clears the restore journal and
// deletes the event lists.
void ClearRun();

}  // namespace brelvo::process_model
