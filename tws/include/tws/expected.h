// tws::expected / tws::unexpected: std::expected where the standard library provides it,
// a small stand-in otherwise.
//
// g++ 12 with -std=c++23 has std::expected. clang 14 (used for the libFuzzer build) cannot
// compile libstdc++ 12's <expected>: the header is gated on __cpp_concepts >= 202002L, which
// clang 14 does not reach. The stand-in below covers the subset this library uses, so the
// same sources build with both compilers. With g++ the names are exactly std::expected and
// std::unexpected, so callers in the g++ build can treat them as such.
#pragma once

#include <utility>
#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
namespace tws {
using std::expected;
using std::unexpected;
}  // namespace tws
#define TWS_HAS_STD_EXPECTED 1
#else
#define TWS_HAS_STD_EXPECTED 0
#include <tws/detail/expected_fallback.h>
namespace tws {
using detail::expected;
using detail::unexpected;
}  // namespace tws
#endif
