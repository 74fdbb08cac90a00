#include "pkg/base/error.h"

#include <atomic>
#include <cstring>

namespace pos {

namespace {
std::atomic<uint64_t> next_sentinel_id{1};
}

Error::Error(std::string text) : text_(std::move(text)) {}

Error Error::Sentinel(std::string text) { return Error(std::move(text), next_sentinel_id++); }

Error Error::FromErrno(int code) {
  Error e(std::strerror(code));
  e.sys_code_ = code;
  return e;
}

Error Error::FromErrno(int code, std::string_view context) {
  return Wrap(context, FromErrno(code));
}

int Error::SysCode() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->sys_code_ != 0) return e->sys_code_;
  }
  return 0;
}

bool Error::Is(const Error& sentinel) const {
  if (sentinel.id_ == 0) return false;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->id_ == sentinel.id_) return true;
  }
  return false;
}

Error Wrap(std::string_view context, Error cause) {
  Error e(fmt::format("{}: {}", context, cause.Text()));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace pos
