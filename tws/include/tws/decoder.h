// The decoder table: message id -> decoder, for every incoming message this client handles.
//
// Boundary owned: one frame payload -> one IncomingMessage. A message whose id is not in the
// table is skipped (std::nullopt); a message that fails to decode is an ErrorKind::Decode error
// naming the message and the field, and affects only itself.
#pragma once

#include <tws/client.h>
#include <tws/error.h>
#include <tws/field_reader.h>
#include <tws/messages.h>

#include <functional>
#include <optional>
#include <string_view>

namespace tws {

/// A decoder reads the fields after the message id into `out` (which then holds its message,
/// complete once the decoder succeeds).
using Decoder = Expected<void> (*)(FieldReader& fields, IncomingMessage& out);

/// The decoder for an incoming message id, or nullptr when the id is not handled.
Decoder find_decoder(int message_id) noexcept;

struct DecodeOptions {
  /// Also fail when fields are left over after the last expected one (tests, cross-checks).
  /// The default tolerates them, as the vendor clients do.
  bool strict = false;
  /// Told (one line each, "[tws] POSITION_DATA: field 6 is not a finite number, read as unset")
  /// about every number read as unset for not being finite. Null: silent.
  const std::function<void(std::string_view)>* note = nullptr;
};

/// Decodes one frame payload. std::nullopt: an id this client does not handle (skipped whole).
Expected<std::optional<IncomingMessage>> decode_message(std::string_view payload,
                                                        DecodeOptions options = {});

/// True for the ids of the messages an OrderUpdate holds (OPEN_ORDER, ORDER_STATUS,
/// EXECUTION_DATA, COMMISSION_REPORT).
bool is_order_update_id(int message_id) noexcept;

/// Decodes a payload whose id (already read by the caller) is `message_id`, one of the order
/// messages, straight into `out`, which then holds that message: the reader builds the message
/// where its consumer reads it. Errors, strictness and notes as decode_message's.
Expected<void> decode_order_update(std::string_view payload, int message_id, OrderUpdate& out,
                                   DecodeOptions options = {});
/// As decode_order_update(), for a POSITION_DATA payload into a PositionData.
Expected<void> decode_position(std::string_view payload, PositionData& out,
                               DecodeOptions options = {});

/// Decodes the first frame of the handshake reply (server version, connection time).
Expected<ServerHello> decode_server_hello(std::string_view payload);

}  // namespace tws
