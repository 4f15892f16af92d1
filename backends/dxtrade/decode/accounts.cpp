// Account messages: the account list, the server-side account switch and account metrics.
#include "dxtrade/decode/decoders.h"

namespace velmo::dxtrade::types {

json_read::Result read_value(const nlohmann::json& v, DxTradeAccount& a) {
  detail::Reader r(v, "DxTradeAccount");
  r.required("id", a.id);
  r.optional("accountCode", a.accountCode);
  r.optional("paperMoney", a.paperMoney);
  r.optional("cashType", a.cashType);
  r.optional("tradeAssetTypes", a.tradeAssetTypes);
  r.optional("currency", a.currency);
  return r.finish();
}

std::expected<DxTradeAccount, Error> DxTradeAccount::from_json(const nlohmann::json& value) {
  auto a = json_read::read<DxTradeAccount>(value);
  if (!a) return std::unexpected(Error::json(a.error().text()));
  return std::move(*a);
}

Account DxTradeAccount::into_normalized() && {
  return Account{.id = value_to_string(id),
                 .accountCode = std::move(accountCode),
                 .cashType = std::move(cashType),
                 .tradeAssetTypes = std::move(tradeAssetTypes),
                 .currency = std::move(currency),
                 .paperMoney = paperMoney};
}

}  // namespace velmo::dxtrade::types

namespace velmo::dxtrade::types::detail {

namespace {

struct AccountsBody {
  std::optional<DxTradeAccount> currentAccount;
  std::vector<DxTradeAccount> availableAccounts;
};

Result read_value(const json& v, AccountsBody& out) {
  Reader r(v, "AccountsBody");
  r.optional("currentAccount", out.currentAccount);
  r.defaulted("availableAccounts", out.availableAccounts);  // null is an error, missing is []
  return r.finish();
}

struct AccountMetricsBody {
  std::optional<velmo::AccountMetrics> allMetrics;
};

Result read_value(const json& v, AccountMetricsBody& out) {
  Reader r(v, "AccountMetricsBody");
  r.optional("allMetrics", out.allMetrics);
  return r.finish();
}

}  // namespace

DxTradeMessage decode_accounts(WsEnvelope& env, const std::string&) {
  return decode_body<AccountsBody>(env, "Failed to parse ACCOUNTS body", [](AccountsBody b) {
    return DxTradeMessage{
        DxTradeMessage::Accounts{std::move(b.currentAccount), std::move(b.availableAccounts)}};
  });
}

DxTradeMessage decode_account_switched(WsEnvelope& env, const std::string&) {
  // The new account is named in the body; the envelope's own accountId is not used. Anything
  // but a string there gives the empty id.
  std::string account_id;
  if (env.body.is_object()) {
    auto it = env.body.find("accountId");
    if (it != env.body.end() && it->is_string()) account_id = it->get<std::string>();
  }
  debug_line("[ws] ACCOUNT_SWITCHED to {}", account_id);
  return {DxTradeMessage::AccountSwitched{std::move(account_id)}};
}

DxTradeMessage decode_account_metrics(WsEnvelope& env, const std::string& account_id) {
  auto body = json_read::read<AccountMetricsBody>(env.body);
  if (!body) return failed(env, "Failed to parse ACCOUNT_METRICS body", body.error().text());
  // A body without figures is not a failure, just nothing to apply.
  if (!body->allMetrics) return unhandled(env);
  return {DxTradeMessage::AccountMetrics{account_id, std::move(*body->allMetrics)}};
}

}  // namespace velmo::dxtrade::types::detail
