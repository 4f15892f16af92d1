// velmo's own DXtrade login and account switch against the simulated server, over plain HTTP,
// with gzip answers and over TLS with the server's throw-away authority: the two sides of the
// project agree on cookies, the CSRF token and the answers, and the failures the server's
// fault knobs stage come out as the errors the client promises.
#include <gtest/gtest.h>
#include <unistd.h>
#include <velmo/sim/dxtrade/sim_dxtrade.h>

#include <filesystem>
#include <fstream>

#include "dxtrade/session/auth.h"
#include "dxtrade/session/login.h"
#include "memory_credential_store.h"
#include "velmo/credentials.h"

namespace velmo::sim::dxtrade {
namespace {

namespace client = velmo::dxtrade;

// Drives the client's login and account switch against a server started inside the test process.
// Each case starts its own server, so staged faults, the current account and the request log never
// carry over. The successful path is shared by the plain, gzip and TLS runs and checks both sides:
// the cookies and token held by the client, and the account and requests seen by the server. The
// last test stages failures and compares the beginning of the client's error text.
std::unique_ptr<SimDxtrade> start(DxtradeOptions options = {}) {
  auto scenario = load_scenario(VELMO_SIM_SCENARIOS "/dxtrade_paper.json");
  EXPECT_TRUE(scenario.has_value()) << scenario.error();
  auto server = SimDxtrade::start(scenario.value_or(Scenario{}), options);
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

// The default is the password that the scenario accepts; a test passes another one to provoke a
// refusal.
std::unique_ptr<MemoryCredentialStore> credentials(
    const std::string& password = "paper-Pa55word!") {
  auto store = std::make_unique<MemoryCredentialStore>();
  EXPECT_TRUE(store->set_secret("username", "velmo.paper@example.com"));
  EXPECT_TRUE(store->set_secret("password", password));
  return store;
}

/// Logs in and switches to PAPER-1002, checking what each step left in the session.
void log_in_and_switch(SimDxtrade& server, std::shared_ptr<client::http::Agent> agent) {
  auto store = credentials();
  // The trailing slash is deliberate: other tests pass the bare base URL, and login has to accept
  // both.
  auto session = client::login(server.base_url() + "/", *store, std::move(agent));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  EXPECT_EQ(session->csrf_token, "5b0d7c1e-9a41-4f3e-8c2a-csrf-paper");
  ASSERT_EQ(session->cookies.cookies.size(), 2u);
  // Kept because the switch replaces this cookie; comparing it afterwards shows that the session's
  // own cookie jar was updated in place.
  const std::string before = session->cookies.cookies.at("JSESSIONID");
  EXPECT_FALSE(session->cookies.cookies.at("dx-auth").empty());
  // Login lands on the first account, so the later switch is a real change and not a repeat.
  EXPECT_EQ(server.current_account(), "PAPER-1001");

  auto switched = client::auth::switch_account(*session->agent, session->base_url,
                                               session->csrf_token, "PAPER-1002", session->cookies);
  ASSERT_TRUE(switched.has_value()) << switched.error().to_string();
  EXPECT_EQ(server.current_account(), "PAPER-1002");
  EXPECT_NE(session->cookies.cookies.at("JSESSIONID"), before);
  const auto switches = server.requests("/api/accounts/switch");
  // Exactly one request means that the switch succeeded the first time, without a retry.
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].status, 200);
}

TEST(DxtradeOurClient, LogsInAndSwitchesOverPlainHttpAndGzip) {
  for (const FaultSet faults : {FaultSet{}, FaultSet{Fault::gzip}}) {
    SCOPED_TRACE(faults.empty() ? "plain" : "gzip");
    auto server = start({.faults = faults});
    ASSERT_NE(server, nullptr);
    // An ASSERT inside the helper only leaves the helper, so this wrapper is what stops the test
    // as well. With a null agent, login supplies its own, which the helper then uses for the
    // switch.
    ASSERT_NO_FATAL_FAILURE(log_in_and_switch(*server, nullptr));
    const auto page = server->requests("/");
    ASSERT_EQ(page.size(), 1u);
    // The client offers the same encodings in both rounds; only the server's choice to compress
    // differs.
    EXPECT_EQ(page[0].header("Accept-Encoding"), "gzip, deflate, br, zstd");
  }
}

TEST(DxtradeOurClient, LogsInOverTlsTrustingTheServersAuthority) {
  auto server = start({.tls = true});
  ASSERT_NE(server, nullptr);
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/velmo-dxca-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string ca = std::string(folder) + "/ca.pem";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // agent is created from it.
  std::ofstream(ca) << server->ca_certificate_pem();
  auto agent = client::http::Agent::create(client::http::TrustStore{ca, std::nullopt});
  ASSERT_TRUE(agent.has_value());
  ASSERT_NO_FATAL_FAILURE(log_in_and_switch(*server, *agent));

  // Without the authority the client refuses the server's certificate.
  auto untrusting = client::http::Agent::create(client::http::TrustStore{});
  ASSERT_TRUE(untrusting.has_value());
  auto store = credentials();
  // Server and credentials are the same as in the successful login, so the trust store alone
  // accounts for the refusal.
  EXPECT_FALSE(client::login(server->base_url(), *store, *untrusting).has_value());
  std::filesystem::remove_all(folder);
}

TEST(DxtradeOurClient, StagedFailuresComeOutAsTheClientsErrors) {
  struct Case {
    FaultSet faults;
    std::string password;
    // Only the beginning is compared, since the server's port follows the address and can differ
    // between runs.
    std::string starts_with;
  };
  // A wrong password and the staged 401 must read the same to the user. In the last row the HTTP
  // exchange itself succeeds but its answer reports a failed login, so the text comes from the
  // answer's body and not from a status code.
  const Case cases[] = {
      {{Fault::login_page_500}, "paper-Pa55word!", "HTTP error: HTTP 500 from http://127.0.0.1:"},
      {{}, "wrong", "HTTP error: HTTP 401 from http://127.0.0.1:"},
      {{Fault::login_401}, "paper-Pa55word!", "HTTP error: HTTP 401 from http://127.0.0.1:"},
      {{Fault::login_unsuccessful},
       "paper-Pa55word!",
       "login failed: Login failed: {\n  \"loginInfoTO\": {"},
  };
  for (const Case& c : cases) {
    auto server = start({.faults = c.faults});
    ASSERT_NE(server, nullptr);
    auto store = credentials(c.password);
    auto session = client::login(server->base_url(), *store);
    ASSERT_FALSE(session.has_value());
    const std::string text = session.error().to_string();
    EXPECT_TRUE(text.starts_with(c.starts_with)) << text;
    // Error texts may end up in logs, so neither the password nor the user name may appear in
    // them, even when the server's answer is quoted.
    EXPECT_EQ(text.find("Pa55word"), std::string::npos) << text;
    EXPECT_EQ(text.find("velmo.paper"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velmo::sim::dxtrade
