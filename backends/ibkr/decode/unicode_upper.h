#pragma once
/// Full Unicode upper-casing, for the order states TWS may add that have no name of ours yet.

#include <string>
#include <string_view>

namespace velmo::ibkr {

/// `text` upper-cased in the root locale ("ß" becomes "SS"; the user's locale plays no part).
/// Invalid UTF-8 bytes come out as U+FFFD; `text` as it is when ICU cannot be loaded or fails.
std::string unicode_upper(std::string_view text);

}  // namespace velmo::ibkr
