#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

std::expected<DynamicLibrary, std::string> DynamicLibrary::Open(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string("empty library path"));
  // dlopen searches the library folders for a name without "/": keep it to this path.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = dlerror();
    return std::unexpected(std::string(message ? message : "cannot load library"));
  }
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace platform
