// The DXtrade web login: credentials from the store, login page, CSRF scrape, JSON login call.
// The password only ever goes into the login call's body; it is never printed.
#include "dxtrade/session/login.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "text/utf8.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::dxtrade {

namespace {

std::expected<std::string, Error> read_credential(CredentialStore& store, std::string_view user) {
  auto entry = get_entry(user, store);
  auto secret = entry ? entry->get_password() : std::unexpected(entry.error());
  if (!secret) {
    return std::unexpected(
        Error::config(fmt::format("Failed to load {} from keyring: {}", user, secret.error())));
  }
  // The login body is JSON text, which cannot carry bytes that are not UTF-8.
  if (!text::is_valid_utf8(*secret)) {
    return std::unexpected(Error::config(
        fmt::format("Failed to load {} from keyring: the stored value is not valid UTF-8", user)));
  }
  return std::move(*secret);
}

// The answer with every text in it (member names too) made printable: in the indented
// rendering the server's text is then harmless and every line break is the rendering's own.
nlohmann::json printable_texts(const nlohmann::json& value) {
  if (value.is_string()) return printable(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(printable_texts(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) out[printable(key)] = printable_texts(item);
    return out;
  }
  return value;
}

std::string indented(const nlohmann::json& answer) {
  try {
    return printable_texts(answer).dump(2);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// Only the boolean true at /loginInfoTO/successful counts; "true" as text, a missing member or
// a non-object on the way do not.
bool login_succeeded(const nlohmann::json& answer) {
  const nlohmann::json* v = &answer;
  for (const char* key : {"loginInfoTO", "successful"}) {
    if (!v->is_object()) return false;
    auto it = v->find(key);
    if (it == v->end()) return false;
    v = &*it;
  }
  return v->is_boolean() && v->get<bool>();
}

}  // namespace

std::string scrape_csrf_token(std::string_view page) {
  constexpr std::string_view kNameMarker = R"(name="csrf")";
  constexpr std::string_view kContentMarker = R"(content=")";
  const auto name = page.find(kNameMarker);
  if (name == std::string_view::npos) return {};
  const auto content = page.find(kContentMarker, name);
  if (content == std::string_view::npos) return {};
  const auto start = content + kContentMarker.size();
  const auto end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

std::expected<void, Error> check_login_answer(const http::Response& answer) {
  auto json = answer.json();
  if (!json) return std::unexpected(json.error());
  if (!login_succeeded(*json)) {
    return std::unexpected(Error::login(fmt::format("Login failed: {}", indented(*json))));
  }
  return {};
}

std::string login_body(std::string_view username, std::string_view password) {
  // nlohmann::json keeps members sorted by key: "password" comes before "username".
  nlohmann::json body = {{"username", std::string(username)}, {"password", std::string(password)}};
  return compact_json(body);
}

std::expected<LoginSession, Error> login(std::string_view configured_base_url,
                                         CredentialStore& store,
                                         std::shared_ptr<http::Agent> agent) {
  LoginSession session;
  if (!agent) {
    auto created = http::Agent::create();
    if (!created) return std::unexpected(created.error());
    agent = std::move(*created);
  }
  session.agent = agent;
  session.base_url = http::strip_trailing_slashes(configured_base_url);

  // Both credentials are read before the first request goes out.
  auto username = read_credential(store, kUsernameUser);
  if (!username) return std::unexpected(username.error());
  auto password = read_credential(store, kPasswordUser);
  if (!password) return std::unexpected(password.error());

  auto page =
      agent->send_checked({"GET", session.base_url, auth::page_load_headers(), std::nullopt});
  if (!page) return std::unexpected(page.error());
  session.cookies.merge_from_response(*page);
  auto page_text = page->text();
  if (!page_text) return std::unexpected(page_text.error());
  session.csrf_token = scrape_csrf_token(*page_text);

  auto answer = agent->send_checked(
      {"POST", session.base_url + "/api/auth/login",
       auth::login_headers(session.base_url, session.cookies.to_header_string()),
       login_body(*username, *password)});
  if (!answer) return std::unexpected(answer.error());
  session.cookies.merge_from_response(*answer);
  auto accepted = check_login_answer(*answer);
  if (!accepted) return std::unexpected(accepted.error());
  return session;
}

}  // namespace velmo::dxtrade
