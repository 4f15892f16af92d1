#pragma once
/// The one error type of the core library. Its display text is what the user sees after
/// "Error loading config: " or "Connection failed: ".

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmo {

struct Error {
  struct Config {
    std::string message;
  };
  struct Login {
    std::string message;
  };
  struct Http {
    std::string message;
  };
  struct WebSocket {
    std::string message;
  };
  /// The JSON reader's own description of what it could not read.
  struct Json {
    std::string message;
  };
  /// The operating system's description of a failed I/O operation.
  struct Io {
    std::string message;
  };
  struct LiveAccountGuard {
    std::string account;
    std::optional<bool> paper_money;
  };

  /// Alternatives in this order; index() is the variant number.
  using Variant = std::variant<Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard>;
  Variant value;

  Error(Config e) : value(std::move(e)) {}
  Error(Login e) : value(std::move(e)) {}
  Error(Http e) : value(std::move(e)) {}
  Error(WebSocket e) : value(std::move(e)) {}
  Error(Json e) : value(std::move(e)) {}
  Error(Io e) : value(std::move(e)) {}
  Error(LiveAccountGuard e) : value(std::move(e)) {}

  static Error config(std::string m) { return Config{std::move(m)}; }
  static Error login(std::string m) { return Login{std::move(m)}; }
  static Error http(std::string m) { return Http{std::move(m)}; }
  static Error websocket(std::string m) { return WebSocket{std::move(m)}; }
  static Error json(std::string m) { return Json{std::move(m)}; }
  static Error io(std::string m) { return Io{std::move(m)}; }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  std::size_t index() const { return value.index(); }

  /// The payload text (for LiveAccountGuard, the account id).
  const std::string& message() const;

  /// The display text, e.g. "config error: Cannot determine home directory".
  std::string to_string() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.to_string() == b.to_string() && a.index() == b.index();
  }
};

}  // namespace velmo

template <>
struct fmt::formatter<velmo::Error> : fmt::formatter<std::string> {
  auto format(const velmo::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
