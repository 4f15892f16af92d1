// The trader's consent before an action goes out (see confirmation.h).
#include "trading/confirmation.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "velmo/debug.h"
#include "velmo/printable.h"

namespace velmo::cli::trading {

namespace {

class TerminalPrompter final : public Prompter {
 public:
  bool interactive() const override {
    // The question goes to standard error and the answer comes from standard input, so standard
    // output may be redirected without losing the prompt.
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  }
  std::optional<std::string> ask(std::string_view question) override {
    std::cerr << question << std::flush;
    std::string line;
    // End of input gives no answer, which ask_consent treats like a refusal.
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
};

bool is_yes(std::string answer) {
  // The character is taken as unsigned because std::isspace is undefined for negative values,
  // which plain char can hold for non-ASCII input.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), blank));
  // base() of the reverse iterator points just past the last non-blank character, so " Yes " ends
  // up as "yes". A blank answer is already empty here and nothing more is erased.
  answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), blank).base(), answer.end());
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return answer == "y" || answer == "yes";
}

}  // namespace

Prompter& terminal_prompter() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static TerminalPrompter prompter;
  return prompter;
}

ConsentAnswer ask_consent(const Account& account, std::string_view what, bool yes,
                          Prompter& prompter) {
  const std::string id = printable(account.id);
  // Tested before `yes`, so a paper account is reported as paper even when --yes was given.
  if (account.paperMoney == true) {
    diag("Sending {} to paper account {}", what, id);
    return {Consent::paper, std::nullopt};
  }
  if (yes) {
    diag("Sending {} to LIVE account {}", what, id);
    return {Consent::confirmed, std::nullopt};
  }
  if (!prompter.interactive()) {
    std::string reason = fmt::format(
        "LIVE account {}: not sent without confirmation (answer the prompt on a terminal, or pass "
        "--yes)",
        id);
    diag("{}", reason);
    return {Consent::unconfirmed, std::move(reason)};
  }
  const auto answer = prompter.ask(fmt::format("Send {} to LIVE account {}? [y/N] ", what, id));
  // An empty line, end of input and any other word all fall through to the declined result,
  // matching the capital N in the prompt.
  if (answer && is_yes(*answer)) return {Consent::confirmed, std::nullopt};
  std::string reason = fmt::format("LIVE account {}: not sent (the prompt was declined)", id);
  diag("{}", reason);
  return {Consent::declined, std::move(reason)};
}

}  // namespace velmo::cli::trading
