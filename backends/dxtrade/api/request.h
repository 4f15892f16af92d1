#pragma once
/// What every DXtrade API call of the handle shares: the URL with percent-encoded query values,
/// the 16 browser headers, request ids, the failure description and reading JSON answers. Server
/// text goes to the terminal through velmo::printable (velmo/printable.h).

#include <array>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dxtrade/api/handle.h"
#include "dxtrade/http/client.h"
#include "velmo/error.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::dxtrade::api {

/// The 16 bytes of a UUID, most significant first.
using Uuid = std::array<unsigned char, 16>;

/// A fresh random (version 4) UUID.
Uuid random_uuid();

/// The standard text form: 36 characters, lower-case hex in groups of 8-4-4-4-12.
std::string uuid_text(const Uuid& uuid);

/// 1000..9999: the UUID's 128 bits as an unsigned big-endian integer, modulo 9000, plus 1000.
int request_number(const Uuid& uuid);

/// "gwt-uid-{1000..9999 from a fresh random UUID}-{suffix}", the web client's request id.
std::string new_request_id(std::string_view suffix);

/// One query member; the value is percent-encoded when the target is built.
using QueryMember = std::pair<std::string_view, std::string_view>;

/// `path` followed by "?name=value&..." with every value percent-encoded (just `path` when
/// there are no members).
std::string target(std::string_view path, std::initializer_list<QueryMember> query = {});

/// A request to `base_url` + `path_and_query` with the handle's 16 API headers (the cookie
/// string as it is now).
http::Request request(const DxTradeHandle& handle, std::string method,
                      std::string_view path_and_query, std::optional<std::string> body = {});

/// What the HTTP client says about a failed exchange: its own text when no answer came,
/// "{url}: status code {status}" for an answer of 400 or above. Absent for a success.
std::optional<std::string> failure_description(const std::expected<http::Response, Error>& sent,
                                               std::string_view url);

/// The answer body as JSON. A member given twice, or a body that is not JSON, is
/// Error::Io "Failed to read JSON: {}".
std::expected<nlohmann::json, Error> read_json_answer(const http::Response& response);

/// A reading failure of an answer as Error::Io "Failed to read JSON: {}".
Error unreadable_answer(const Error& why);

}  // namespace velmo::dxtrade::api
