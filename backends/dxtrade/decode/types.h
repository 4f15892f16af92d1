#pragma once
/// Decoding of the DXtrade push channel's JSON messages: one envelope (type, account id, body)
/// becomes one `DxTradeMessage`, which becomes the `BrokerEvent`s the application applies.
///
/// Decoding never fails as a whole: a body that does not fit its type becomes `Unhandled`,
/// which produces no event. Diagnostic "[ws]" lines are written only when
/// `dxtrade::types::debug_enabled()` is on.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmo/error.h"
#include "velmo/events.h"
#include "velmo/types.h"

namespace velmo::dxtrade::types {

/// Renders a JSON value as text: null gives "", a string its content, a number its decimal
/// form as the JSON writer prints it, anything else its compact JSON text.
std::string value_to_string(const nlohmann::json& value);

/// An account as the platform sends it in an ACCOUNTS message.
struct DxTradeAccount {
  nlohmann::json id;  // required; any JSON value (the platform sends numbers and strings)
  std::optional<std::string> accountCode;
  std::optional<bool> paperMoney;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;

  /// Reads one account from an object, or from an array of the member values in the order
  /// above. A missing "id" is an error; JSON null for "id" is accepted.
  static std::expected<DxTradeAccount, Error> from_json(const nlohmann::json& value);

  /// The broker-neutral account; the id goes through `value_to_string`.
  Account into_normalized() &&;
};

/// One decoded push message. The alternatives of `value` are in this order; index() is the
/// variant number.
struct DxTradeMessage {
  struct Accounts {
    std::optional<DxTradeAccount> current;
    std::vector<DxTradeAccount> accounts;
  };
  struct AccountSwitched {
    std::string account_id;
  };
  struct AccountMetrics {
    std::string account_id;
    velmo::AccountMetrics metrics;
  };
  struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    /// The reason the platform gives for each order ("rejectReason", else "reason"), in the
    /// orders' order; the order model has no place for it. Shorter than `orders` (or empty)
    /// when the last ones have none.
    std::vector<std::optional<std::string>> reasons = {};
  };
  struct Positions {
    std::string account_id;
    std::vector<Position> positions;
  };
  struct Instruments {
    std::vector<Instrument> instruments;
  };
  struct Quotes {
    std::vector<PriceQuote> quotes;
  };
  struct Trades {
    std::vector<PriceQuote> quotes;
  };
  /// Day summaries are decoded (so a malformed one is noticed) but carry no quote.
  struct Summaries {
    std::vector<PriceQuote> quotes;
  };
  struct ShortLocateDestinations {
    std::vector<std::string> destinations;
  };
  struct ShortLocateUpdate {
    ShortLocateRequest request;
  };
  struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
  };
  struct DefaultRoutes {
    RouteMap routes;  // account id -> (instrument type -> route name)
  };
  struct UserSettings {
    SettingsMap settings;
  };
  /// An unknown type, or a body that did not fit its type.
  struct Unhandled {
    std::string message_type;
    nlohmann::json body;
  };

  using Variant =
      std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions, Instruments,
                   Quotes, Trades, Summaries, ShortLocateDestinations, ShortLocateUpdate,
                   ShortLocateOrders, DefaultRoutes, UserSettings, Unhandled>;
  Variant value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  std::size_t index() const { return value.index(); }

  /// The events this message stands for, in order (possibly none). An `Unhandled` message
  /// gives none and, with debug on, the "[ws] Unhandled message type=..." line.
  std::vector<BrokerEvent> into_broker_events() &&;
};

/// One JSON part of a push frame.
struct WsEnvelope {
  std::string type;
  nlohmann::json account_id;  // JSON null when absent
  nlohmann::json body;        // JSON null when absent

  /// Reads an envelope from an object with the members "type" (text, required), "accountId"
  /// and "body" (any value), or from an array of those three values in that order.
  static std::expected<WsEnvelope, Error> from_json(nlohmann::json value);

  /// Parses one frame part: the whole text must be one JSON value (white space around it
  /// allowed). A member given twice in the envelope itself is an error; inside the body the
  /// later occurrence wins.
  static std::expected<WsEnvelope, Error> parse(std::string_view text);

  /// Dispatches on the exact (case-sensitive) type and decodes the body. Never fails.
  DxTradeMessage into_message() &&;
};

}  // namespace velmo::dxtrade::types
