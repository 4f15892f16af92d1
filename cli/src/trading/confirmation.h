#pragma once
/// The trader's consent before an action goes to the broker. A paper account sends at once,
/// with the ticket on standard error; a live one (an account whose paperMoney is not true)
/// needs --yes or a "y" at the prompt, which is asked only when standard input and error are
/// terminals.

#include <optional>
#include <string>
#include <string_view>

#include "velmo/types.h"

namespace velmo::cli::trading {

/// Where the question is asked. The real one reads standard input and writes standard error.
class Prompter {
 public:
  virtual ~Prompter() = default;
  /// Whether a person can answer: standard input and standard error are terminals.
  virtual bool interactive() const = 0;
  /// Shows `question` (no newline of its own) and reads one line; nothing at end of input.
  virtual std::optional<std::string> ask(std::string_view question) = 0;
};

/// The prompter on this process's standard input and error.
Prompter& terminal_prompter();

enum class Consent {
  /// A paper account: sent without asking.
  paper,
  /// A live account, confirmed by --yes or at the prompt.
  confirmed,
  /// A live account, answered with anything but y or yes.
  declined,
  /// A live account, and nobody to ask: no --yes and no terminal.
  unconfirmed,
};

struct ConsentAnswer {
  Consent consent = Consent::paper;
  /// Why nothing is sent (declined, unconfirmed).
  std::optional<std::string> reason;
};

/// Asks for consent to send `what` (a ticket text) to `account`, printing the paper ticket line
/// or the live prompt and, when nothing is sent, the reason on standard error.
ConsentAnswer ask_consent(const Account& account, std::string_view what, bool yes,
                          Prompter& prompter);

}  // namespace velmo::cli::trading
