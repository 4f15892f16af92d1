#pragma once
/// The screen's own keys: moving between panes and rows, picking a symbol, cancelling,
/// the account list, the short-locate dialog, help and quitting. No hotkey may take one.

#include <span>
#include <string_view>

#include "desk/chord.h"

namespace velmo::tui {

struct ReservedKey {
  Key key;
  /// As the help and the messages name it ("Tab", "?", "Ctrl+C").
  std::string_view name;
  /// What it does ("help", "next pane").
  std::string_view does;
};

/// Every reserved key, in the order the help lists them.
std::span<const ReservedKey> reserved_keys();

/// The reserved key `key` is, or null.
const ReservedKey* find_reserved(const Key& key);

}  // namespace velmo::tui
