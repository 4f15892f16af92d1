// The common rules of the handle's API calls: URLs, headers, request ids, failures, answers.
#include "dxtrade/api/request.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include "json/records.h"
#include "velmo/json.h"

namespace velmo::dxtrade::api {

Uuid random_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  Uuid uuid;
  std::copy(std::begin(raw), std::end(raw), uuid.begin());
  return uuid;
}

std::string uuid_text(const Uuid& uuid) {
  uuid_t raw;
  std::copy(uuid.begin(), uuid.end(), std::begin(raw));
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

int request_number(const Uuid& uuid) {
  // Long division by 9000, one byte at a time, most significant first.
  unsigned remainder = 0;
  for (unsigned char byte : uuid) remainder = (remainder * 256 + byte) % 9000;
  return static_cast<int>(remainder) + 1000;
}

std::string new_request_id(std::string_view suffix) {
  return fmt::format("gwt-uid-{}-{}", request_number(random_uuid()), suffix);
}

std::string target(std::string_view path, std::initializer_list<QueryMember> query) {
  std::string out(path);
  char separator = '?';
  for (const auto& [name, value] : query) {
    out += separator;
    out += name;
    out += '=';
    out += http::percent_encode(value);
    separator = '&';
  }
  return out;
}

http::Request request(const DxTradeHandle& handle, std::string method,
                      std::string_view path_and_query, std::optional<std::string> body) {
  http::Request r;
  r.method = std::move(method);
  r.url = handle.base_url() + std::string(path_and_query);
  r.headers = handle.auth_headers();
  r.body = std::move(body);
  return r;
}

std::optional<std::string> failure_description(const std::expected<http::Response, Error>& sent,
                                               std::string_view url) {
  if (!sent) return sent.error().message();
  if (sent->is_error_status()) return fmt::format("{}: status code {}", url, sent->status);
  return std::nullopt;
}

Error unreadable_answer(const Error& why) {
  return Error::io(fmt::format("Failed to read JSON: {}", why.message())).with_cause(Cause::answer);
}

std::expected<nlohmann::json, Error> read_json_answer(const http::Response& response) {
  auto parsed = parse_json(response.body);
  if (!parsed) return std::unexpected(unreadable_answer(parsed.error()));
  return std::move(*parsed);
}

}  // namespace velmo::dxtrade::api
