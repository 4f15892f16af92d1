#pragma once
/// A shared library opened when first needed rather than at program start, for the libraries
/// only one back end or a rare path uses: each one linked outright costs every start of every
/// command its loading time. The library stays loaded for the life of the process.

#include <dlfcn.h>

#include <expected>
#include <string>

namespace velmo {

class DynamicLibrary {
 public:
  /// Opens the library by its soname, searched where the dynamic linker searches.
  static std::expected<DynamicLibrary, std::string> open(const std::string& soname) {
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      return std::unexpected(why != nullptr ? std::string(why) : soname + ": cannot be loaded");
    }
    return DynamicLibrary(handle);
  }

  /// Points `function` at the library's symbol `name`; false when the library has none.
  template <class Function>
  bool bind(Function*& function, const char* name) const {
    function = reinterpret_cast<Function*>(dlsym(handle_, name));
    return function != nullptr;
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace velmo
