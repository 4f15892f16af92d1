#pragma once
/// The DXtrade web login, done the way the platform's browser client does it: load the login
/// page, scrape its CSRF token, post the credentials as JSON and keep the session cookies.
/// It is the first phase of connecting; the push channel and bootstrap follow it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "dxtrade/http/client.h"
#include "dxtrade/session/auth.h"
#include "velmo/credentials.h"
#include "velmo/error.h"

namespace velmo::dxtrade {

/// What a successful login hands to the rest of connect.
struct LoginSession {
  std::shared_ptr<http::Agent> agent;
  /// The configured base URL without trailing "/".
  std::string base_url;
  auth::CookieJar cookies;
  /// Empty when the login page had none.
  std::string csrf_token;
};

/// Logs in at `configured_base_url`. The user name and password are read from `store` (entries
/// "username" and "password") before any network traffic; failures there are Error::Config
/// "Failed to load username from keyring: {}" / "Failed to load password from keyring: {}",
/// followed by how to give the login back through `config_file` (the file it came from).
/// A refused login is Error::Login "Login failed: {}" with the server's answer as indented JSON.
/// `agent` is the session's HTTP client (a fresh one when null).
std::expected<LoginSession, Error> login(std::string_view configured_base_url,
                                         CredentialStore& store = default_credential_store(),
                                         std::shared_ptr<http::Agent> agent = nullptr,
                                         std::string_view config_file = {});

/// The CSRF token of a login page: the text after the first `content="` that follows the first
/// `name="csrf"`, up to the next double quote; empty when any of the three is missing.
std::string scrape_csrf_token(std::string_view page);

/// The login call's answer: JSON whose /loginInfoTO/successful is the boolean true, else
/// Error::Io (not JSON) or Error::Login "Login failed: {the answer, indented}".
std::expected<void, Error> check_login_answer(const http::Response& answer);

/// The login call's body: {"password":"…","username":"…"}, compact, keys sorted.
std::string login_body(std::string_view username, std::string_view password);

}  // namespace velmo::dxtrade
