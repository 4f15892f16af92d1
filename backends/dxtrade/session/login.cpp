// The DXtrade web login: credentials from the store, login page, CSRF scrape, JSON login call.
// The password only ever goes into the login call's body; it is never printed.
#include "dxtrade/session/login.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "text/utf8.h"
#include "velmo/json.h"
#include "velmo/printable.h"

namespace velmo::dxtrade {

namespace {

/// A login that cannot be had from the store is put back the way it first got there: through
/// the file, whose next load moves it into the store again.
std::expected<std::string, Error> read_credential(CredentialStore& store, std::string_view user,
                                                  std::string_view config_file) {
  // The store is read again at every connect, and its entries can be set while a caller waits
  // to try again: a credential that cannot be used is our configuration, but not final.
  auto unusable = [&](std::string_view why) {
    return std::unexpected(
        Error::config(
            fmt::format(
                "Failed to load {} from keyring: {}; the credential store has no usable DXtrade "
                "login (the kernel keyring does not survive a reboot): put username and password "
                "back into [broker] of {} once more, and the next run moves them into the store",
                user, why, config_file.empty() ? "the configuration file" : config_file))
            .with_cause(Cause::configuration)
            .with_retryable(true));
  };
  auto entry = get_entry(user, store);
  auto secret = entry ? entry->get_password() : std::unexpected(entry.error());
  if (!secret) return unusable(secret.error());
  // The login body is JSON text, which cannot carry bytes that are not UTF-8.
  if (!text::is_valid_utf8(*secret)) return unusable("the stored value is not valid UTF-8");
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

// An output for nlohmann's writer that keeps the first `limit` characters (code points) and
// then stops the writer, so that a large answer is never rendered whole.
class PrefixOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  struct Full : std::exception {};

  PrefixOutput(std::string& out, std::size_t limit) : out_(out), limit_(limit) {}

  void write_character(char c) override {
    // A code point starts at every byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && seen_++ == limit_) throw Full{};
    out_.push_back(c);
  }

  void write_characters(const char* s, std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i) write_character(s[i]);
  }

 private:
  std::string& out_;
  std::size_t limit_;
  std::size_t seen_ = 0;
};

// The answer as indented JSON (two spaces, one member per line), cut after its first
// http::kQuotedBodyChars characters with a note saying so; "" when it cannot be written.
std::string indented(const nlohmann::json& answer) {
  std::string out;
  try {
    nlohmann::detail::serializer<nlohmann::json> writer(
        std::make_shared<PrefixOutput>(out, http::kQuotedBodyChars), ' ');
    writer.dump(printable_texts(answer), /*pretty_print=*/true, /*ensure_ascii=*/false,
                /*indent_step=*/2);
  } catch (const PrefixOutput::Full&) {
    out += fmt::format("\n... (cut after {} characters)", http::kQuotedBodyChars);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return out;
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
    // Refused: the same credentials would be refused again.
    return std::unexpected(Error::login(fmt::format("Login failed: {}", indented(*json)))
                               .with_cause(Cause::peer)
                               .with_retryable(false));
  }
  return {};
}

std::string login_body(std::string_view username, std::string_view password) {
  // nlohmann::json keeps members sorted by key: "password" comes before "username".
  nlohmann::json body = {{"username", std::string(username)}, {"password", std::string(password)}};
  return compact_json(body);
}

std::expected<LoginSession, Error> login(std::string_view configured_base_url,
                                         CredentialStore& store, std::shared_ptr<http::Agent> agent,
                                         std::string_view config_file) {
  LoginSession session;
  if (!agent) {
    auto created = http::Agent::create();
    if (!created) return std::unexpected(created.error());
    agent = std::move(*created);
  }
  session.agent = agent;
  session.base_url = http::strip_trailing_slashes(configured_base_url);

  // Both credentials are read before the first request goes out.
  auto username = read_credential(store, kUsernameUser, config_file);
  if (!username) return std::unexpected(username.error());
  auto password = read_credential(store, kPasswordUser, config_file);
  if (!password) return std::unexpected(password.error());

  auto page =
      agent->send_checked({"GET", session.base_url, auth::page_load_headers(), std::nullopt});
  if (!page) return std::unexpected(page.error());
  session.cookies.merge_from_response(*page, session.base_url);
  auto page_text = page->text();
  if (!page_text) return std::unexpected(page_text.error());
  session.csrf_token = scrape_csrf_token(*page_text);

  // Sent once only: the password never goes out twice.
  auto answer = agent->send_checked(
      {"POST", session.base_url + "/api/auth/login",
       auth::login_headers(session.base_url, session.cookies.to_header_string()),
       login_body(*username, *password), "the login may have been accepted: connect again"});
  if (!answer) return std::unexpected(answer.error());
  session.cookies.merge_from_response(*answer, session.base_url);
  auto accepted = check_login_answer(*answer);
  if (!accepted) return std::unexpected(accepted.error());
  return session;
}

}  // namespace velmo::dxtrade
