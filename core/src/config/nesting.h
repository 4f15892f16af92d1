#pragma once
/// A bound on how deeply a TOML text nests, checked before the TOML reader sees it. The reader
/// caps arrays and inline tables at 256 levels itself, but not the tables that dotted keys and
/// table headers open: a key or header of some 60 000 parts (`[a.a.a…]`, 120 KB) exhausts the
/// stack inside it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

/// Deepest nesting of tables and arrays accepted in the configuration file; a real one nests
/// three levels at most.
inline constexpr int kMaxConfigNesting = 64;

/// Why `text` nests deeper than kMaxConfigNesting ("tables and arrays nest more than 64 levels
/// deep at line 3"), or nothing. Counts `[` and `{` of values, the parts of dotted keys and of
/// table headers, and nothing inside strings or comments. Text the TOML reader would refuse
/// anyway may be counted loosely: the bound only has to hold for text it would read further.
std::optional<std::string> toml_nesting_fault(std::string_view text);

}  // namespace velmo
