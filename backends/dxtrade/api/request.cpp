// The common rules of the handle's API calls: URLs, headers, request ids, failures, answers.
#include "dxtrade/api/request.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include "json/records.h"
#include "text/utf8.h"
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

std::expected<std::string, std::string> render(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Error unreadable_answer(const Error& why) {
  return Error::io(fmt::format("Failed to read JSON: {}", why.message())).with_cause(Cause::answer);
}

std::expected<nlohmann::json, Error> read_json_answer(const http::Response& response) {
  auto parsed = parse_json(response.body);
  if (!parsed) return std::unexpected(unreadable_answer(parsed.error()));
  return std::move(*parsed);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  if (lead < 0x80) {
    len = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
  }
  if (len == 0 || len > s.size()) return 0;
  return text::is_valid_utf8(s.substr(0, len)) ? len : 0;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    const std::size_t len = utf8_sequence_length(text);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      text.remove_prefix(1);
      continue;
    }
    // C1 controls (U+0080..U+009F) are two bytes, 0xC2 then 0x80..0x9F.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c1) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[1]));
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string printable_prefix(std::string_view text, std::size_t n) {
  // Cut before the (n+1)-th code point: a code point starts at every byte that is not a
  // continuation byte (10xxxxxx).
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) {
      text = text.substr(0, i);
      break;
    }
  }
  return printable(text);
}

}  // namespace velmo::dxtrade::api
