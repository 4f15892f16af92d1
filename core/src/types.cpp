#include "velmo/types.h"

#include <date/date.h>

#include <chrono>
#include <limits>

namespace velmo {

const char* to_string(ShortLocateStatus s) {
  switch (s) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  return "Pending";
}

std::string epoch_ms_to_iso(std::int64_t ms) {
  using namespace std::chrono;
  // Whole seconds towards minus infinity, so -1 ms is 1969-12-31T23:59:59Z.
  std::int64_t secs = ms / 1000;
  if (ms % 1000 < 0) --secs;
  // Beyond the calendar the date library can represent, there is no text form.
  constexpr auto kFirst = date::sys_days{date::year{-32767} / 1 / 1};
  constexpr auto kLast = date::sys_days{date::year{32767} / 12 / 31};
  const std::int64_t min = duration_cast<seconds>(kFirst.time_since_epoch()).count();
  const std::int64_t max = duration_cast<seconds>(kLast.time_since_epoch()).count() + 86399;
  if (secs < min || secs > max) return "";
  sys_seconds t{seconds{secs}};
  return date::format("%Y-%m-%dT%H:%M:%SZ", t);
}

}  // namespace velmo
