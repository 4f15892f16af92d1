// The over-budget error text (see answer_budget.h).
#include "answer_budget.h"

#include <string>

namespace tws::detail {

Error over_budget_error(std::string_view answer_name, std::size_t budget) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Only a positive exact multiple of 1 MiB is shown in MiB: 268435456 gives "256 MiB", while
  // 1572864 stays "1572864 bytes" and 0 reads "0 bytes".
  const std::string amount = budget % kMiB == 0 && budget > 0
                                 ? std::to_string(budget / kMiB) + " MiB"
                                 : std::to_string(budget) + " bytes";
  return Error(ErrorKind::TooLarge, "the " + std::string(answer_name) + " answer grew past " +
                                        amount + " without its end marker");
}

}  // namespace tws::detail
