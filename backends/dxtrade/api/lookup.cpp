// Lookup calls of the DXtrade handle: symbol search, instrument details, and the quote
// subscription whose quotes then arrive on the push channel.
#include <fmt/format.h>

#include "dxtrade/api/handle.h"
#include "dxtrade/api/request.h"
#include "dxtrade/decode/decoders.h"
#include "json/read.h"
#include "json/records.h"
#include "velmo/debug.h"
#include "velmo/json.h"

namespace velmo::dxtrade {

namespace {

using json_read::Result;
using nlohmann::json;
using Reader = json_read::RecordReader<json>;

// One hit of the symbol search as the platform sends it.
struct DxTradeSuggest {
  std::optional<json> id;  // any JSON value; the platform sends numbers and strings
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
};

// The symbol search answer; a missing "suggests" means no hits.
struct SuggestResponse {
  std::optional<std::vector<DxTradeSuggest>> suggests;
};

Result read_value(const json& v, DxTradeSuggest& out) {
  Reader r(v, "DxTradeSuggest");
  r.optional("id", out.id);
  r.optional("name", out.name);
  r.optional("description", out.description);
  r.optional("type", out.type);
  return r.finish();
}

Result read_value(const json& v, SuggestResponse& out) {
  Reader r(v, "SuggestResponse");
  r.optional("suggests", out.suggests);
  return r.finish();
}

SymbolSuggest normalized(DxTradeSuggest&& hit) {
  SymbolSuggest s;
  if (hit.id) s.id = types::value_to_string(*hit.id);
  s.symbol = std::move(hit.name);
  s.description = std::move(hit.description);
  s.type = std::move(hit.type);
  return s;
}

// The answer of a lookup call as JSON, or the error the call ended with.
std::expected<json, Error> json_answer(const DxTradeHandle& handle, const std::string& path) {
  auto sent = handle.agent().send_checked(api::request(handle, "GET", path));
  if (!sent) return std::unexpected(sent.error());
  return api::read_json_answer(*sent);
}

// One subscription PUT whose outcome is only reported, in debug mode: "{tag} {what} ...".
void put_subscription(const DxTradeHandle& handle, std::string_view tag, std::string_view what,
                      std::string_view path, const json& body) {
  const std::string url = handle.base_url() + std::string(path);
  auto rendered = checked_compact_json(body);
  // A symbol that is not UTF-8 cannot be written as JSON: nothing is sent, and that is reported
  // like a failed call.
  if (!rendered) {
    if (debug_enabled())
      diag("{} {} failed: {}", tag, what, printable(rendered.error(), Unsafe::kEscape));
    return;
  }
  if (debug_enabled()) diag("{} PUT {} body={}", tag, url, printable(*rendered, Unsafe::kEscape));
  auto sent = handle.agent().send(api::request(handle, "PUT", path, *rendered));
  if (!debug_enabled()) return;
  if (auto why = api::failure_description(sent, url)) {
    diag("{} {} failed: {}", tag, what, printable(*why, Unsafe::kEscape));
  } else {
    diag("{} {} response: {}", tag, what,
         printable_prefix(sent->text_or_empty(), 500, Unsafe::kEscape));
  }
}

}  // namespace

std::expected<std::vector<SymbolSuggest>, Error> DxTradeHandle::search_symbol(
    const std::string& query) {
  auto answer = json_answer(*this, api::target("/api/suggest", {{"text", query}}));
  if (!answer) return std::unexpected(answer.error());
  SuggestResponse response;
  if (auto read = read_value(*answer, response); !read) {
    return std::unexpected(api::unreadable_answer(Error::json(read.error().text())));
  }
  std::vector<SymbolSuggest> suggests;
  if (!response.suggests) return suggests;
  suggests.reserve(response.suggests->size());
  for (auto& hit : *response.suggests) suggests.push_back(normalized(std::move(hit)));
  return suggests;
}

std::expected<Instrument, Error> DxTradeHandle::get_instrument_info(const std::string& symbol) {
  const std::string path =
      api::target("/api/instruments/info",
                  {{"symbol", symbol}, {"timezoneOffset", "-300"}, {"withExDividends", "true"}});
  auto answer = json_answer(*this, path);
  if (!answer) return std::unexpected(answer.error());
  auto instrument = read_json<Instrument>(*answer);
  if (!instrument) return std::unexpected(api::unreadable_answer(instrument.error()));
  return instrument;
}

std::expected<void, Error> DxTradeHandle::subscribe_quotes(
    const std::vector<std::string>& symbols) {
  // Both calls are made whatever the first one's outcome; the quotes arrive as push messages.
  put_subscription(*this, "[instruments]", "subscribe",
                   "/api/instruments/subscribeInstrumentSymbols",
                   json::object({{"instruments", symbols}}));
  put_subscription(*this, "[quotes]", "marketdata subscribe", "/api/marketdata",
                   json::object({{"symbolsToAdd", symbols}, {"symbolsToRemove", json::array()}}));
  return {};
}

}  // namespace velmo::dxtrade
