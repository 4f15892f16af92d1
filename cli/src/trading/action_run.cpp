// One trading action's audit lines and printed result (see action_run.h).
#include "trading/action_run.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "velmo/debug.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

// An empty value becomes JSON null, so the member stays in the document.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The pointer refers into context.state, so it holds only while the current account there is not
// replaced or reset.
const Account* current_account(const TradeContext& context) {
  if (!context.state.current_account) {
    diag("No current account: nothing sent");
    return nullptr;
  }
  return &*context.state.current_account;
}

AuditRequest audit_request(const OrderRequest& request) {
  return AuditRequest{
      .symbol = request.symbol,
      .side = std::string(to_text(request.side)),
      .quantity = request.quantity,
      .type = std::string(to_text(request.type)),
      .limit_price = request.limit_price,
      .time_in_force = std::string(to_text(request.time_in_force)),
  };
}

ActionRun::ActionRun(TradeContext& context, std::string action, AuditRequest request)
    : context_(context), action_(std::move(action)), request_(std::move(request)) {}

// Builds the record from what the run knows at this moment: an id set after the intent shows up in
// the outcome line only.
bool ActionRun::write(std::string_view outcome, const std::optional<std::string>& reason) {
  if (!context_.audit) {
    if (!context_.audit_path) {
      diag("Cannot write the audit log: {}", printable(context_.audit_path.error()));
      return false;
    }
    // The opened log is kept in the context, so later actions on the same context append through
    // the same descriptor. A failed open leaves context_.audit empty, and the next write tries
    // again.
    auto opened = AuditLog::open(*context_.audit_path);
    if (!opened) {
      diag("Cannot write the audit log: {}", printable(opened.error()));
      return false;
    }
    context_.audit.emplace(std::move(*opened));
  }
  const AuditRecord record{
      .time = std::chrono::system_clock::now(),
      .broker = std::string(context_.handle.broker_name()),
      .account = context_.state.current_account_id(),
      .action = action_,
      .request = request_,
      .order_id = order_id_,
      .order_ref = order_ref_,
      .outcome = std::string(outcome),
      .reason = reason,
  };
  if (auto written = context_.audit->append(record); !written) {
    diag("Cannot write the audit log: {}", printable(written.error()));
    return false;
  }
  return true;
}

// The flag is set only after a successful write, so a failed intent is attempted again by the next
// call, including the one inside finish.
bool ActionRun::intent() {
  if (intent_written_) return true;
  if (!write("intent", std::nullopt)) {
    diag("Nothing sent: every trading action is logged before it is sent");
    return false;
  }
  intent_written_ = true;
  return true;
}

void ActionRun::finish(std::string_view outcome, std::optional<std::string> reason) {
  // An outcome line is written only behind an intent line: when the intent cannot be written, the
  // outcome is skipped. The JSON document below is printed in either case, so the caller still
  // gets a result.
  if (intent_written_ || intent()) write(outcome, reason);
  if (context_.json && document_) {
    context_.out << action_json_line(action_, context_.state.current_account_id(), request_,
                                     order_id_, order_ref_, outcome, reason)
                 << '\n';
  }
}

std::string action_json_line(std::string_view action, const std::optional<std::string>& account,
                             const AuditRequest& request,
                             const std::optional<std::string>& order_id,
                             const std::optional<std::string>& order_ref, std::string_view status,
                             const std::optional<std::string>& reason) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // printed members.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["action"] = std::string(action);
  doc["account"] = or_null(account);
  doc["symbol"] = or_null(request.symbol);
  doc["side"] = or_null(request.side);
  doc["quantity"] = or_null(request.quantity);
  doc["type"] = or_null(request.type);
  doc["limit_price"] = or_null(request.limit_price);
  doc["time_in_force"] = or_null(request.time_in_force);
  doc["order_id"] = or_null(order_id);
  doc["order_ref"] = or_null(order_ref);
  doc["status"] = std::string(status);
  doc["reason"] = or_null(reason);
  return compact_json(doc);
}

// Every path that returns false has already finished the run, so the caller just returns and must
// not call finish again; on true the caller still owes the outcome.
bool consent_given(TradeContext& context, ActionRun& run, const Account& account,
                   std::string_view what, bool yes) {
  ConsentAnswer answer = ask_consent(account, what, yes, context.prompter);
  switch (answer.consent) {
    case Consent::paper:
    case Consent::confirmed:
      // The flag is read after the answer because an interrupt can arrive while the prompt waits;
      // even a confirmed action is then refused.
      if (context.stop != nullptr && context.stop->load()) {
        diag("Interrupted: nothing sent");
        run.finish("refused", std::string("interrupted before sending"));
        return false;
      }
      return true;
    case Consent::declined:
      run.finish("declined", std::move(answer.reason));
      return false;
    case Consent::unconfirmed:
      run.finish("refused", std::move(answer.reason));
      return false;
  }
  // Reached only by a value outside the listed enumerators; it counts as no consent.
  return false;
}

void show_line(TradeContext& context, std::string_view line) {
  if (context.json) {
    diag("{}", line);
  } else {
    context.out << line << '\n';
  }
}

// The steady clock keeps the wait's length unaffected by changes to the system time.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}

// Fractions are kept: 10000 ms gives "10" and 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds wait) {
  const double seconds = static_cast<double>(wait.count()) / 1000.0;
  return fmt::format("{}", seconds);
}

}  // namespace velmo::cli::trading
