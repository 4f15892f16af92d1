// Opening a module from the core library's own folder.
#include "backend_module.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

namespace velmo {

namespace {

// The folder this library was loaded from ("/usr/lib/x86_64-linux-gnu/"), with its slash;
// empty when the loader cannot tell (the module is then searched by name).
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&module_entry), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  const std::string path(info.dli_fname);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::expected<void*, Error> module_entry(std::string_view name, const char* symbol) {
  const std::string path = own_folder() + std::string(name);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    return std::unexpected(
        Error::config(fmt::format("{} cannot be loaded: {}", name, why != nullptr ? why : path)));
  }
  void* entry = dlsym(module, symbol);
  if (entry == nullptr)
    return std::unexpected(Error::config(fmt::format("{} has no {}", path, symbol)));
  return entry;
}

std::expected<DxtradeConnect*, Error> dxtrade_module() {
  static const auto entry = module_entry(kDxtradeModuleName, kDxtradeConnectSymbol);
  if (!entry) {
    return std::unexpected(Error::config(
        fmt::format("the DXtrade back end cannot be loaded: {}", entry.error().message())));
  }
  return reinterpret_cast<DxtradeConnect*>(*entry);
}

}  // namespace velmo
