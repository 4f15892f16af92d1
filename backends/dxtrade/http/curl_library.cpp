/*
 * Loads libcurl at run time and hands out one shared table of its functions. The first call to
 * curl_library() opens the library, binds the functions and runs libcurl's global initialisation,
 * in that order; later calls reuse the stored outcome.
 */
#include "dxtrade/http/curl_library.h"

#include <fmt/format.h>

#include <string>

#include "dynamic_library.h"

namespace velmo::dxtrade::http {

namespace {

// The soname of libcurl 4, the ABI the headers we build against describe. The package's
// dependencies name it, as linking would.
constexpr const char* kSoname = "libcurl.so.4";

std::expected<CurlLibrary, std::string> load() {
  const auto library = DynamicLibrary::open(kSoname);
  if (!library) return std::unexpected(library.error());

  CurlLibrary curl{};
  // The chain stops at the first name that does not bind, and a partly filled table never leaves
  // load().
  const bool bound = library->bind(curl.global_init, "curl_global_init") &&
                     library->bind(curl.easy_strerror, "curl_easy_strerror") &&
                     library->bind(curl.easy_init, "curl_easy_init") &&
                     library->bind(curl.easy_setopt, "curl_easy_setopt") &&
                     library->bind(curl.easy_perform, "curl_easy_perform") &&
                     library->bind(curl.easy_getinfo, "curl_easy_getinfo") &&
                     library->bind(curl.easy_cleanup, "curl_easy_cleanup") &&
                     library->bind(curl.easy_escape, "curl_easy_escape") &&
                     library->bind(curl.free, "curl_free") &&
                     library->bind(curl.slist_append, "curl_slist_append") &&
                     library->bind(curl.slist_free_all, "curl_slist_free_all") &&
                     library->bind(curl.share_init, "curl_share_init") &&
                     library->bind(curl.share_setopt, "curl_share_setopt") &&
                     library->bind(curl.share_cleanup, "curl_share_cleanup");
  if (!bound) return std::unexpected(fmt::format("{} lacks a function velmo uses", kSoname));

  // Comes after the binding because its failure text needs the bound easy_strerror.
  const CURLcode init = curl.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return std::unexpected(curl.easy_strerror(init));
  return curl;
}

}  // namespace

std::expected<const CurlLibrary*, Error> curl_library() {
  // Concurrent first callers wait for a single load(). A failure is kept too: later calls return
  // the same error without trying again.
  static const auto loaded = load();
  if (!loaded) {
    return std::unexpected(
        Error::http(fmt::format("libcurl initialisation failed: {}", loaded.error())));
  }
  // Points into the static, so callers share the table and do not own it.
  return &*loaded;
}

}  // namespace velmo::dxtrade::http
