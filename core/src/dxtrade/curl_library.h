#pragma once
/// libcurl, loaded when the DXtrade back end first needs it. Only DXtrade speaks HTTP: a
/// command that never does (every Interactive Brokers one) never maps libcurl nor the thirty or
/// so libraries it brings with it on Debian (GnuTLS, Kerberos, LDAP, SSH, RTMP…). The functions
/// are libcurl's own, called through the pointers below.

#include <curl/curl.h>

#include <expected>

#include "velmo/error.h"

namespace velmo::dxtrade::http {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
};

/// The library, loaded and initialised (`curl_global_init`) once per process; later calls
/// return the same table, or the same error when it could not be loaded.
std::expected<const CurlLibrary*, Error> curl_library();

}  // namespace velmo::dxtrade::http
