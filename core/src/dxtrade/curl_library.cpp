/*
 * Loads libcurl at run time, fills a table of function pointers from it and initialises it. The
 * public function runs the loader under a once flag and keeps the outcome, table or error text, in
 * a function-local static that later calls just read. Inside the loader the order matters: the
 * library is opened, then all symbols are bound and checked, and only then is the global
 * initialiser called through the table.
 */
#include "dxtrade/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <string>

namespace velmo::dxtrade::http {

namespace {

// The soname of libcurl 4, the ABI the headers we build against describe. The package's
// dependencies name it, as linking would.
constexpr const char* kSoname = "libcurl.so.4";

// dlerror clears its message once read, so this must run right after the failing call and once per
// failure.
std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

std::expected<CurlLibrary, std::string> load() {
  // Kept for the life of the process: handles and pointers into it may outlive any owner.
  void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::unexpected(loader_error());

  std::string missing;
  auto bind = [&](auto& function, const char* name) {
    void* symbol = dlsym(library, name);
    // Binding goes on after a failure, but only the first missing name is kept for the error text.
    if (symbol == nullptr && missing.empty()) missing = name;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
  };
  CurlLibrary curl{};
  bind(curl.global_init, "curl_global_init");
  bind(curl.easy_strerror, "curl_easy_strerror");
  bind(curl.easy_init, "curl_easy_init");
  bind(curl.easy_setopt, "curl_easy_setopt");
  bind(curl.easy_perform, "curl_easy_perform");
  bind(curl.easy_getinfo, "curl_easy_getinfo");
  bind(curl.easy_cleanup, "curl_easy_cleanup");
  bind(curl.easy_escape, "curl_easy_escape");
  bind(curl.free, "curl_free");
  bind(curl.slist_append, "curl_slist_append");
  bind(curl.slist_free_all, "curl_slist_free_all");
  bind(curl.share_init, "curl_share_init");
  bind(curl.share_setopt, "curl_share_setopt");
  bind(curl.share_cleanup, "curl_share_cleanup");
  if (!missing.empty()) return std::unexpected(fmt::format("{} has no {}", kSoname, missing));

  const CURLcode init = curl.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return std::unexpected(curl.easy_strerror(init));
  return curl;
}

}  // namespace

std::expected<const CurlLibrary*, Error> curl_library() {
  static std::once_flag once;
  // Holds a placeholder error until call_once stores the real outcome.
  static std::expected<CurlLibrary, std::string> loaded = std::unexpected(std::string{});
  std::call_once(once, [] { loaded = load(); });
  if (!loaded) {
    return std::unexpected(
        Error::http(fmt::format("libcurl initialisation failed: {}", loaded.error())));
  }
  return &*loaded;
}

}  // namespace velmo::dxtrade::http
