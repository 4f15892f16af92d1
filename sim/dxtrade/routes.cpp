/*
 * Parses a request's target, headers and cookies, and routes it to the handler that answers it.
 * dispatch looks the path and method up in kRoutes, checks the session and CSRF token the route
 * asks for, and only then calls the handler. Handlers read and change the platform through
 * context.state, queue pushes on context.hub and consult context.faults to misbehave on request.
 * They return an Answer as plain data, whose `then` asks for a stall, a close or an upgrade, so no
 * handler here touches a socket. set_target has to run before dispatch, which matches on the path
 * it fills in.
 */
#include "routes.h"

#include <boost/beast/core/string.hpp>

#include "text/trim.h"
#include "trading.h"

namespace velmo::sim::dxtrade {
namespace {

// -1 marks a character that is no hex digit; percent_decode relies on it to tell an escape from a
// plain percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "A%201" becomes "A 1". A '%' without two hex digits after it is copied as it stands, and '+'
// stays '+'.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string session_cookie_line(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; SameSite=Strict";
}

// ---- handlers ----

Answer login_page(RouteContext& context, const ApiRequest&) {
  if (context.faults.contains(Fault::login_page_500)) {
    return Answer{.status = 500,
                  .content_type = "text/html; charset=UTF-8",
                  .body = "<html><body><h1>500 Internal Server Error</h1></body></html>\n"};
  }
  const auto page = context.state.open_login_page();
  Answer answer{.status = 200, .content_type = "text/html; charset=UTF-8"};
  answer.headers.emplace_back("Set-Cookie", session_cookie_line(kSessionCookie, page.cookie));
  answer.body =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
      "  <meta name=\"csrf\" content=\"" +
      page.csrf_token +
      "\">\n  <title>Sign in</title>\n</head>\n<body>\n"
      "  <form id=\"login\"><input name=\"username\"><input name=\"password\" "
      "type=\"password\"></form>\n</body>\n</html>\n";
  return answer;
}

// The order of the checks matters: login_401 and stall_login act before the body is read, whatever
// it holds, while login_unsuccessful acts after the credentials matched, so wrong ones still get
// 401 and right ones get 200 with successful false.
Answer login(RouteContext& context, const ApiRequest& request) {
  // The answers never repeat the credentials, so a client that prints them shows no secret.
  const Json refused = {
      {"loginInfoTO", {{"successful", false}, {"reason", "INVALID_CREDENTIALS"}}}};
  if (context.faults.contains(Fault::login_401)) return json_answer(401, refused);
  if (context.faults.contains(Fault::stall_login)) return Answer{.then = Answer::Then::stall};
  // With exceptions turned off, malformed JSON yields a discarded value that is no object, so it
  // ends in the 400 below. The contains checks must precede the lookups, since operator[] on a
  // const object needs the key to exist.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
      !body.contains("password") || !body["password"].is_string()) {
    return error_answer(400, "expected a JSON object with the text members username and password");
  }
  const Scenario& scenario = context.state.scenario();
  if (body["username"] != scenario.username || body["password"] != scenario.password) {
    return json_answer(401, refused);
  }
  if (context.faults.contains(Fault::login_unsuccessful)) return json_answer(200, refused);

  const auto cookies = request.cookies();
  const auto page = cookies.find(std::string(kSessionCookie));
  // Passes on the cookie that came with the request, if there was one. The view points into
  // `cookies`, which therefore has to live through the call.
  const LoginSession session = context.state.log_in(
      page == cookies.end() ? std::nullopt : std::optional<std::string_view>(page->second));
  Answer answer = json_answer(200, {{"loginInfoTO", {{"successful", true}}}});
  answer.headers.emplace_back("Set-Cookie",
                              session_cookie_line(kSessionCookie, session.session_cookie));
  // Each cookie needs a Set-Cookie line of its own, which works because the headers are a list and
  // not a map.
  answer.headers.emplace_back("Set-Cookie", session_cookie_line(kAuthCookie, session.auth_cookie));
  return answer;
}

Answer switch_account(RouteContext& context, const ApiRequest& request) {
  if (context.faults.contains(Fault::switch_refused)) {
    return error_answer(403, "account switching is not allowed");
  }
  const auto account = request.query.find("accountId");
  if (account == request.query.end()) return error_answer(400, "accountId is required");
  const Scenario& scenario = context.state.scenario();
  // Checked before any state changes, so an unknown account leaves the session as it was.
  if (scenario.find_account(account->second) == nullptr) {
    return error_answer(403, "account " + account->second + " is not available");
  }
  const std::uint64_t session = request.session->id;
  // The switch comes before the burst is built from the state below. It also yields a new session
  // cookie, which the answer has to carry back to the client.
  const std::string cookie = context.state.switch_account(session, account->second);

  // ACCOUNT_SWITCHED goes first, so a client learns of the new account before the lists that
  // belong to it.
  std::vector<push::Outgoing> pushes{
      {"ACCOUNT_SWITCHED", push::account_switched_message(scenario, account->second)}};
  for (auto& m : push::account_burst(context.state.live(), account->second,
                                     context.state.user_settings(), context.faults)) {
    pushes.push_back(std::move(m));
  }
  context.hub.send(session, std::move(pushes));

  Answer answer{.status = 200, .content_type = "", .body = ""};
  answer.headers.emplace_back("Set-Cookie", session_cookie_line(kSessionCookie, cookie));
  return answer;
}

Answer put_user_settings(RouteContext& context, const ApiRequest& request) {
  if (context.faults.contains(Fault::user_settings_refused)) {
    return error_answer(403, "user settings cannot be changed");
  }
  const auto changes = settings_in(Json::parse(request.body, nullptr, false));
  // No change is saved unless the whole body is valid.
  if (!changes) return error_answer(400, "expected {\"settings\": {name: text}}");
  // `all` is the full set after the save, not just the changes; both the push and the answer carry
  // it.
  const auto all = context.state.save_user_settings(*changes);
  context.hub.send(std::nullopt, {{"USER_SETTINGS", push::user_settings_message(all)}});
  Json values = Json::object();
  for (const auto& [name, value] : all) values[name] = value;
  return json_answer(200, Json{{"settings", std::move(values)}});
}

// Nothing is upgraded here: status 101 with Then::upgrade asks for it, and the session id goes
// along with the answer. If both faults are set, the close wins over the 403.
Answer push_channel(RouteContext& context, const ApiRequest& request) {
  if (!request.websocket_upgrade) return error_answer(400, "expected a WebSocket upgrade");
  if (context.faults.contains(Fault::close_in_upgrade)) return Answer{.then = Answer::Then::close};
  if (context.faults.contains(Fault::upgrade_refused)) {
    return error_answer(403, "push channel refused");
  }
  return Answer{.status = 101, .then = Answer::Then::upgrade, .session = request.session->id};
}

constexpr auto kApi = Access::session_and_csrf;

// Paths are matched whole and without the query. The push channel asks for a session but no CSRF
// token, as a browser's WebSocket API cannot add request headers of its own.
constexpr Route kRoutes[] = {
    {"GET", "/", Access::open, &login_page},
    {"POST", "/api/auth/login", Access::open, &login},
    {"POST", "/api/accounts/switch", kApi, &switch_account},
    {"PUT", "/api/userSettings", kApi, &put_user_settings},
    {"GET", "/client/connector", Access::session, &push_channel},
    {"POST", "/api/prospectiveMetrics/orders/single", kApi, &trading::precheck_order},
    {"POST", "/api/orders/single", kApi, &trading::place_order},
    {"DELETE", "/api/orders/cancel", kApi, &trading::cancel_order},
    {"POST", "/api/positions/close", kApi, &trading::close_position},
    {"GET", "/api/suggest", kApi, &trading::search_symbol},
    {"GET", "/api/instruments/info", kApi, &trading::instrument_info},
    {"PUT", "/api/instruments/subscribeInstrumentSymbols", kApi, &trading::subscribe_instruments},
    {"PUT", "/api/marketdata", kApi, &trading::subscribe_market_data},
    {"POST", "/api/orders/historyToOrders", kApi, &trading::order_history},
    {"POST", "/api/shortlocate/issue", kApi, &trading::issue_short_locate},
    {"POST", "/api/shortlocate/accept", kApi, &trading::accept_short_locate},
    {"POST", "/api/shortlocate/decline", kApi, &trading::decline_short_locate},
};

}  // namespace

Answer json_answer(int status, const Json& body) {
  return Answer{.status = status, .body = body.dump()};
}

Answer error_answer(int status, std::string_view text) {
  return json_answer(status, Json{{"error", text}});
}

// "/api/suggest?a=1&b" gives the path "/api/suggest" and the query a = "1", b = "". Names and
// values are decoded after the split, so an escaped '&' or '=' stays part of its text; the path is
// not decoded. The last of repeated names wins.
void ApiRequest::set_target(std::string target_text) {
  target = std::move(target_text);
  const auto question = target.find('?');
  path = target.substr(0, question);
  query.clear();
  if (question == std::string::npos) return;
  // Views the member, not the argument, whose text has been moved away.
  std::string_view rest = std::string_view(target).substr(question + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    query[percent_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<std::string> ApiRequest::header(std::string_view name) const {
  for (const auto& [n, value] : headers) {
    if (boost::beast::iequals(n, name)) return value;
  }
  return std::nullopt;
}

// Reads every Cookie header, not just the first. Splitting at the first '=' keeps later ones in
// the value, so "a=b=c" gives a = "b=c"; a piece without '=' is skipped, and a repeated name keeps
// its last value.
std::map<std::string, std::string> ApiRequest::cookies() const {
  std::map<std::string, std::string> out;
  for (const auto& [n, value] : headers) {
    if (!boost::beast::iequals(n, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      const std::string_view pair = text::trim(rest.substr(0, semi), text::kHttpSpace);
      if (const auto eq = pair.find('='); eq != std::string_view::npos) {
        out[std::string(text::trim(pair.substr(0, eq), text::kHttpSpace))] =
            std::string(text::trim(pair.substr(eq + 1), text::kHttpSpace));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return out;
}

// One value that is not text refuses the whole set. The object test also catches the discarded
// value of a failed parse.
std::optional<std::map<std::string, std::string>> settings_in(const Json& body) {
  if (!body.is_object() || !body.contains("settings") || !body["settings"].is_object()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> settings;
  for (const auto& [name, value] : body["settings"].items()) {
    if (!value.is_string()) return std::nullopt;
    settings[name] = value.get<std::string>();
  }
  return settings;
}

std::span<const Route> routes() { return kRoutes; }

Answer dispatch(RouteContext& context, ApiRequest& request) {
  const Route* route = nullptr;
  // Tells a known path with the wrong method (405) from an unknown path (404).
  bool path_known = false;
  for (const Route& r : kRoutes) {
    if (r.path != request.path) continue;
    path_known = true;
    if (r.method == request.method) route = &r;
  }
  if (route == nullptr) {
    return path_known ? error_answer(405, "method not allowed") : error_answer(404, "not found");
  }
  if (route->access != Access::open) {
    const auto cookies = request.cookies();
    const auto session = cookies.find(std::string(kSessionCookie));
    const auto auth = cookies.find(std::string(kAuthCookie));
    // Both cookies are required; with one missing no lookup is made and the request ends in 401.
    if (session != cookies.end() && auth != cookies.end()) {
      request.session = context.state.find_session(session->second, auth->second);
    }
    if (!request.session) return error_answer(401, "not logged in");
    // A missing header is an empty optional, which compares unequal to any token, so it is refused
    // like a wrong one.
    if (route->access == Access::session_and_csrf &&
        request.header("X-CSRF-Token") != request.session->csrf_token) {
      return error_answer(403, "CSRF token missing or wrong");
    }
  }
  // Past this point a route that is not open has request.session set, and its handlers dereference
  // it without a check. Giving such a route Access::open would break that.
  return route->handler(context, request);
}

}  // namespace velmo::sim::dxtrade
