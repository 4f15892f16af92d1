#pragma once
// The direct reading of the busiest push messages (ORDERS, POSITIONS, QUOTE, TRADE): from the
// frame part's text straight into the records with simdjson's On-Demand reader, without a JSON
// value tree and without copying the body.
//
// It takes only what it can read exactly as `WsEnvelope::parse` followed by `into_message`
// would: a well-formed envelope object with unique members, a body of the expected shape whose
// records are objects with each known member at most once and of the expected JSON type. For
// anything else (another message type, a body that would fail or be read with a debug note, a
// text the reader refuses, an escaped code point) it gives no answer and the caller takes the
// general path, which also writes every debug line: with the debug switch on, the general path
// is always taken.

#include <cstddef>
#include <optional>
#include <string_view>

#include "dxtrade/decode/types.h"

namespace velmo::dxtrade::types {

/// Bytes the JSON reader may read past the end of a part. A part with at least that many
/// readable bytes after it (the rest of its message, then the spare capacity of the text that
/// holds it) is read where it stands; a shorter one is first copied.
inline constexpr std::size_t kDirectLookahead = 64;

/// The message of one frame part, or nothing when the general path must read it.
/// `readable_after`: how many bytes after the part's end may be read (their values do not
/// matter).
std::optional<DxTradeMessage> decode_direct(std::string_view part, std::size_t readable_after = 0);

}  // namespace velmo::dxtrade::types
