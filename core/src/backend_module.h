#pragma once
/// The one seam for start-up cost: code whose libraries most commands need not load is built as
/// a module of its own and opened the first time it is needed, from the folder the core library
/// itself was loaded from. Two modules: the DXtrade back end (libcurl, OpenSSL and Beast, some
/// thirty shared objects), which connect opens, and ICU's upper-casing for the rare order state
/// without a name of ours. A module and the core are built together from this header; an entry's
/// name carries the version of its signature, so a module of another build is refused instead of
/// called.

#include <expected>
#include <string>
#include <string_view>

#include "velmo/broker.h"
#include "velmo/config.h"
#include "velmo/credentials.h"
#include "velmo/dxtrade/connect.h"
#include "velmo/error.h"

namespace velmo {

inline constexpr std::string_view kDxtradeModuleName = "libvelmo-dxtrade.so.0";
inline constexpr const char* kDxtradeConnectSymbol = "velmo_dxtrade_connect_v1";

/// The DXtrade module's entry: dxtrade::connect with the session written to `session` (the
/// caller's, so the result is built where it will be used).
using DxtradeConnect = void(const Config& config, const dxtrade::Timings& timings,
                            CredentialStore& store, const ConnectObserver& observer,
                            std::expected<BrokerSession, Error>& session);

/// The entry `symbol` of the module `name`, opened from the core library's folder (a module
/// stays loaded for the life of the process; opening it again is cheap), or an Error::Config
/// naming the file and the loader's reason.
std::expected<void*, Error> module_entry(std::string_view name, const char* symbol);

inline constexpr std::string_view kUnicodeModuleName = "libvelmo-unicode.so.0";
inline constexpr const char* kUnicodeUpperSymbol = "velmo_unicode_upper_v1";

/// The Unicode module's entry: `text` upper-cased in the root locale into `upper`; false when
/// ICU failed.
using UnicodeUpper = bool(std::string_view text, std::string& upper);

/// The DXtrade module's entry, the module opened on the first call and kept for the life of
/// the process; a module that cannot be opened (or lacks the entry) is an Error::Config naming
/// the file and the loader's reason, given again on every later call.
std::expected<DxtradeConnect*, Error> dxtrade_module();

}  // namespace velmo
