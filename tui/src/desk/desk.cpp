#include "desk/desk.h"

namespace velmo::tui {

struct Desk::Impl {};

Desk::Desk(std::shared_ptr<BrokerHandle>, DeskOptions) : impl_(std::make_shared<Impl>()) {}
Desk::~Desk() { stop(); }
std::optional<std::string> Desk::send(const Plan&, const Account&, const AppState&, std::string) {
  return "not yet";
}
std::optional<std::string> Desk::check(const Plan&, const AppState&, std::string_view) const {
  return std::nullopt;
}
bool Desk::busy(std::string_view) const { return false; }
std::optional<std::string> Desk::cancel(const Order&, const Account&) { return "not yet"; }
std::optional<std::string> Desk::request_locate(const std::string&, std::int64_t, const Account&) {
  return "not yet";
}
std::optional<std::string> Desk::accept_locate(const ShortLocateRequest&, const Account&) {
  return "not yet";
}
std::optional<std::string> Desk::decline_locate(const ShortLocateRequest&, const Account&) {
  return "not yet";
}
void Desk::decline(const Plan&, const Account&) {}
void Desk::observe(const BrokerEvent&) {}
void Desk::set_connected(bool) {}
std::vector<DeskMessage> Desk::take_messages() { return {}; }
void Desk::stop() {}

}  // namespace velmo::tui
