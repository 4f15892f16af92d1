// Answer budget: what an answer that ends with an end marker may hold before it is cut off.
//
// Boundary owned: the cost of one decoded item against the connection's answer byte budget, and
// the error an answer ends with once it grows past it. Plain functions, no state.
#pragma once

#include <tws/error.h>

#include <cstddef>
#include <string_view>

namespace tws::detail {

/// What one decoded item of an answer costs against the budget: the item itself plus its
/// wire bytes (an upper bound on what its texts hold).
template <class T>
constexpr std::size_t item_cost(std::size_t payload_bytes) {
  return sizeof(T) + payload_bytes;
}

/// The error of an answer that grew past `budget` bytes ("the positions answer grew past
/// 256 MiB without its end marker"). ErrorKind::TooLarge.
Error over_budget_error(std::string_view answer_name, std::size_t budget);

}  // namespace tws::detail
