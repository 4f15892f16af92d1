// Short-locate calls of the DXtrade handle: issue a locate request, accept or decline the offer.
// The answers only say the server took the request; what became of it arrives as pushes.
#include <fmt/format.h>

#include "dxtrade/api/handle.h"
#include "dxtrade/api/request.h"
#include "velmo/debug.h"

namespace velmo::dxtrade {

namespace {

// One short-locate POST (empty body), sent once only: `changes` says what may have happened
// when no answer comes. Failures carry the call's own text, "Short locate {what} failed: {}",
// in place of the usual status text. Returns the answer on success.
std::expected<http::Response, Error> short_locate_call(const DxTradeHandle& handle,
                                                       std::string_view what,
                                                       std::string_view sent_suffix,
                                                       const std::string& path,
                                                       std::string changes) {
  const std::string url = handle.base_url() + path;
  if (debug_enabled()) diag("[sls] POST {}{}", url, sent_suffix);
  auto request = api::request(handle, "POST", path);
  request.changes_state = std::move(changes);
  auto sent = handle.agent().send(request);
  if (auto why = api::failure_description(sent, url)) {
    if (debug_enabled()) diag("[sls] {} failed: {}", what, printable(*why, Unsafe::kEscape));
    Error failed = Error::http(fmt::format("Short locate {} failed: {}", what, *why));
    return std::unexpected(sent ? std::move(failed).with_http_status(static_cast<int>(sent->status))
                                : std::move(failed).with_cause_of(sent.error()));
  }
  return std::move(*sent);
}

}  // namespace

std::expected<void, Error> DxTradeHandle::request_short_locate(const std::string& symbol,
                                                               std::int64_t quantity) {
  const std::string account = account_id().value_or("");
  const std::string path = api::target(
      "/api/shortlocate/issue",
      {{"accountId", account}, {"symbol", symbol}, {"quantity", std::to_string(quantity)}});
  auto answer =
      short_locate_call(*this, "issue", "", path,
                        "the short locate may have been requested: check the short locates");
  if (!answer) return std::unexpected(answer.error());
  if (debug_enabled()) {
    diag("[sls] issue response: {}",
         printable_prefix(answer->text_or_empty(), 500, Unsafe::kEscape));
  }
  return {};
}

std::expected<void, Error> DxTradeHandle::accept_short_locate(const std::string& offer_id) {
  const std::string account = account_id().value_or("");
  const std::string path = api::target("/api/shortlocate/accept",
                                       {{"accountId", account}, {"shortLocateOrderId", offer_id}});
  auto answer =
      short_locate_call(*this, "accept", " (accept)", path,
                        "the short-locate offer may have been accepted: check the short locates");
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<void, Error> DxTradeHandle::decline_short_locate(const std::string& offer_id) {
  const std::string account = account_id().value_or("");
  const std::string path =
      api::target("/api/shortlocate/decline", {{"accountId", account}, {"locateId", offer_id}});
  auto answer =
      short_locate_call(*this, "decline", " (decline)", path,
                        "the short-locate offer may have been declined: check the short locates");
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace velmo::dxtrade
