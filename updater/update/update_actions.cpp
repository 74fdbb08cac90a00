#include "updater/update/update_actions.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>

#include "updater/core/constants.h"
#include "updater/core/native_path.h"
#include "updater/core/text_helpers.h"

namespace brelvo {

namespace {

// The SHA-256 digest of the file as 64 lower-case hex digits; none when it can't be read.
std::optional<std::string> FileSha256(const std::string& path) {
  std::ifstream in(ToNativePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.gcount() > 0 &&
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) {
      return std::nullopt;
    }
  }
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace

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

CFileActionCopy::CFileActionCopy(std::string old_location, std::string new_location, bool overwrite)
    : CAction(kActionCopy),
      old_location_(std::move(old_location)),
      new_location_(std::move(new_location)),
      overwrite_(overwrite) {}

bool CFileActionCopy::SourceMatchesDigest() const {
  if (source_digest_.empty()) return true;
  std::optional<std::string> actual = FileSha256(old_location_);
  return actual && *actual == LowerCaseCopy(source_digest_);
}

CFileActionDownload::CFileActionDownload(std::string destination, bool temporary)
    : CAction(kActionDownload), destination_(std::move(destination)), temporary_(temporary) {}

bool CFileActionDownload::AddLocation(std::string location, std::string shown) {
  if (GetLocationCount() >= kMaxLocations) return false;
  shown_.push_back(shown.empty() ? MaskAddressCredentials(location) : std::move(shown));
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
