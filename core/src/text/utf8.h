#pragma once
/// UTF-8 well-formedness, for every place where outside bytes must be text: environment values,
/// HTTP bodies, credential-store secrets and configuration paths.

#include <string_view>

namespace velmo::text {

/// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
/// forms, no surrogates (U+D800 to U+DFFF) and nothing past U+10FFFF. The empty text is valid.
bool is_valid_utf8(std::string_view text);

}  // namespace velmo::text
