// Loading a shared library and finding its exported C functions: the stand-in for LoadLibrary,
// GetProcAddress and FreeLibrary.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace platform {

// A loaded library; unloaded when the object goes. Symbols are resolved at once (RTLD_NOW) and
// kept local to the library, so a library never replaces a function of the program or of
// another library.
class DynamicLibrary {
 public:
  // Loads the library at `path` (a path with a "/" in it; a bare name is taken relative to the
  // current folder, never looked up in the system's library folders). The error text is the
  // loader's message.
  static std::expected<DynamicLibrary, std::string> Open(const std::string& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary();

  // The address of the exported symbol, or null when the library has none of that name.
  void* Symbol(const char* name) const;

  // The exported function of type F (a function pointer type), or null.
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }

  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
