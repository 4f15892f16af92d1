// The simulated gateway seen from the wire: handshake, startup, answers, order handling,
// recording, several connections and every fault knob.
#include <gtest/gtest.h>
#include <tws/client.h>
#include <tws/field_writer.h>
#include <tws/message_ids.h>
#include <velmo/sim/sim_gateway.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bounded_wait.h"
#include "support/paper_scenario.h"
#include "support/raw_client.h"

namespace velmo::sim {
namespace {

using testing::Fields;
using testing::paper;
using testing::quiet_paper;
using testing::RawClient;
using testing::ReadEnd;
using namespace std::chrono_literals;

/// The message id of the last of `frames`; "" when there is none.
std::string last_message_id(const std::vector<Fields>& frames) {
  return frames.empty() || frames.back().empty() ? "" : frames.back().front();
}

class GatewayTest : public ::testing::Test {
 protected:
  // Starts the gateway for one test. Port 0 lets the system pick a free port, which is then read
  // back from the gateway, so tests don't collide on a fixed number. It returns void because
  // ASSERT_TRUE needs that, which also means a failed ASSERT leaves only this function and not the
  // test body.
  void start(Fault fault = Fault::none, Scenario scenario = quiet_paper()) {
    auto started = SimGateway::start(std::move(scenario), {0, fault});
    ASSERT_TRUE(started.has_value()) << started.error();
    gateway_ = std::move(*started);
    port_ = gateway_->port();
  }
  std::uint16_t port() const { return port_; }

  std::unique_ptr<SimGateway> gateway_;
  // Copied out of the gateway at start, so a test can still try the port after gateway_ has been
  // reset.
  std::uint16_t port_ = 0;
};

// Reduces frames to their message ids, the first field of each. An empty frame becomes "" and is
// not skipped, so positions in the result match positions in the input.
std::vector<std::string> ids_of(const std::vector<Fields>& frames) {
  std::vector<std::string> ids;
  for (const auto& f : frames) ids.push_back(f.empty() ? "" : f.front());
  return ids;
}

TEST_F(GatewayTest, AnswersTheHighestVersionInsideTheClientsRangeAndStartsTheApi) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::none, paper()));
  RawClient client(port());
  ASSERT_TRUE(client.connected());
  // The npm client announces up to 193; the gateway tops out at 176.
  const auto version = client.handshake("v100..193");
  ASSERT_EQ(version.end, ReadEnd::frame);
  EXPECT_EQ(version.fields, (Fields{"176", "20250102 09:30:00 EST"}));

  client.send({"71", "2", "2001", ""});
  auto frames = client.read_until("9");
  frames.push_back(client.read_frame().fields);  // the farm notices follow
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Fields{"15", "1", "DU1234567,DU7654321,U9876543,"}));
  EXPECT_EQ(frames[1], (Fields{"9", "1", "101"}));
  EXPECT_EQ(frames[2],
            (Fields{"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""}));
}

TEST_F(GatewayTest, ClosesOnARangeBelowItsVersion) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  EXPECT_EQ(client.handshake("v100..150").end, ReadEnd::frame);  // 150 is inside what it speaks
  RawClient too_new(port());
  EXPECT_EQ(too_new.handshake("v180..190").end, ReadEnd::eof);
}

TEST_F(GatewayTest, RecordsEveryMessageWithFieldsBytesConnectionAndClientId) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(2001);
  const auto before = std::chrono::steady_clock::now();
  client.send({"61", "1"});
  client.read_until("62");
  ASSERT_TRUE(gateway_->wait_for_received(61, 5s));
  const auto answered = std::chrono::steady_clock::now();

  const auto all = gateway_->received();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].handshake);
  EXPECT_EQ(all[0].fields, (Fields{"v100..176"}));
  EXPECT_EQ(all[0].frame, std::string("API\0\0\0\0\x09v100..176", 17));
  EXPECT_FALSE(all[0].client_id.has_value());
  EXPECT_EQ(all[1].fields, (Fields{"71", "2", "2001", ""}));
  EXPECT_EQ(all[1].frame, std::string("\0\0\0\x0b"
                                      "71\0"
                                      "2\0"
                                      "2001\0\0",
                                      15));
  const auto positions = gateway_->received(61);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].client_id, 2001);
  EXPECT_EQ(positions[0].connection, 1u);
  // Read after it was sent and before its answer came back, on the steady clock.
  EXPECT_GE(positions[0].received_at, before);
  EXPECT_LE(positions[0].received_at, answered);
  EXPECT_LE(all[0].received_at, all[1].received_at);
  EXPECT_TRUE(gateway_->was_received(61));
  EXPECT_FALSE(gateway_->was_received(62));
}

// The knob for the reference example's form: field 63 empty, no block, the status 8 fields
// earlier.
TEST_F(GatewayTest, OpenOrdersWithAnEmptyDeltaNeutralType) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::empty_delta_neutral_type));
  RawClient client(port());
  client.start(1);
  client.send({"16", "1"});
  const auto open = client.read_until("53");
  ASSERT_GE(open.size(), 2u);
  for (const auto& fields : open) {
    if (fields[0] != "5") continue;
    EXPECT_EQ(fields.size(), 128u);
    EXPECT_EQ(fields[62], "");
    EXPECT_NE(fields[86], "");
  }
  EXPECT_EQ(open[0][86], "PreSubmitted");
}

TEST_F(GatewayTest, AnswersEachRequestKind) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(1);

  client.send({"61", "1"});
  const auto positions = client.read_until("62");
  ASSERT_EQ(positions.size(), 5u);
  EXPECT_EQ(positions[1], (Fields{"61", "3", "DU1234567", "76792991", "TSLA", "STK", "", "0.0", "",
                                  "", "NASDAQ", "USD", "TSLA", "NMS", "-100", "12.5"}));
  EXPECT_EQ(positions[2][14], "0");  // closed today

  client.send({"62", "1", "7", "All", "NetLiquidation,$LEDGER:ALL"});
  const auto summary = client.read_until("64");
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary.front(),
            (Fields{"63", "1", "7", "DU1234567", "NetLiquidation", "125430.55", "USD"}));
  EXPECT_EQ(summary.back(), (Fields{"64", "1", "7"}));
  std::vector<std::string> ledger_currencies;
  for (const auto& f : summary) {
    if (f[0] == "63" && f[4] == "Currency") ledger_currencies.push_back(f[6]);
  }
  EXPECT_EQ(ledger_currencies, (std::vector<std::string>{"USD", "EUR", "BASE", "BASE"}));

  client.send({"16", "1"});
  const auto open = client.read_until("53");
  // Order 12's status comes before its OPEN_ORDER; the others after.
  EXPECT_EQ(ids_of(open), (std::vector<std::string>{"5", "3", "3", "5", "5", "3", "53"}));
  // As real gateways send a plain order: field 63 `None`, then its block of 8.
  EXPECT_EQ(open[0].size(), 136u);
  EXPECT_EQ(open[0][62], "None");
  EXPECT_EQ(open[0][94], "PreSubmitted");
  EXPECT_EQ(open[1].size(), 12u);

  client.send({"92", "8", "DU1234567", ""});
  // Every tick of the scenario at once; the unset realized P&L as Double.MAX_VALUE.
  EXPECT_EQ(client.read_frame().fields,
            (Fields{"94", "8", "250.5", "1499.9", "1.7976931348623157E308"}));
  EXPECT_EQ(client.read_frame().fields, (Fields{"94", "8", "262.25", "1512.75", "-12.5"}));
  client.send({"93", "8"});

  client.send({"81", "9", "micro"});
  const auto samples = client.read_frame().fields;
  ASSERT_GE(samples.size(), 3u);
  EXPECT_EQ(samples[2], "1");
  EXPECT_EQ(samples[4], "MSFT");
  EXPECT_EQ(samples.back(), "");  // issuerId
  EXPECT_EQ(samples.end()[-2], "MICROSOFT CORP");

  client.send({"9", "8", "10", "0", "AAPL", "STK", "", "", "", "", "SMART", "", "USD", "", "", "0",
               "", "", ""});
  const auto details = client.read_until("52");
  ASSERT_EQ(details.size(), 2u);      // the MXN listing is not a USD contract
  EXPECT_EQ(details[0].size(), 42u);  // 40 fields plus one ISIN tag/value pair
  EXPECT_EQ(details[0][12], "265598");
  EXPECT_EQ(details[1], (Fields{"52", "1", "10"}));

  client.send({"9", "8", "11", "0", "NOPE", "STK", "", "", "", "", "SMART", "", "USD", "", "", "0",
               "", "", ""});
  EXPECT_EQ(
      client.read_frame().fields,
      (Fields{"4", "2", "11", "200", "No security definition has been found for the request", ""}));

  client.send({"8", "1", "1"});
  EXPECT_EQ(client.read_frame().fields, (Fields{"9", "1", "101"}));
}

// Builds a PLACE_ORDER with 115 fields, all empty except those set here by their position on the
// wire. The fixed parts, a purchase of 10 AAPL for DU1234567, are what later checks rely on: 10
// remaining, a fill at 150.25, and a position going from 100 to 110.
Fields place_order(int id, const std::string& type, const std::string& lmt,
                   const std::string& tif) {
  Fields f(115);
  f[0] = "3";
  f[1] = std::to_string(id);
  f[2] = "0";
  f[3] = "AAPL";
  f[4] = "STK";
  f[9] = "SMART";
  f[11] = "USD";
  f[16] = "BUY";
  f[17] = "10";
  f[18] = type;
  f[19] = lmt;
  f[21] = tif;
  f[23] = "DU1234567";
  return f;
}

// Merges order statuses (field 2 of a 3) and error codes (field 3 of a 4) into one list in order
// of arrival, so a single comparison checks their sequence across both kinds. Other messages are
// left out.
std::vector<std::string> statuses(const std::vector<Fields>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f[0] == "3") out.push_back(f[2]);
    if (f[0] == "4") out.push_back(f[3]);  // error codes, in line
  }
  return out;
}

// Market data from the scenario's quotes: live ticks for a subscribed symbol, delayed ones
// (after REQ_MARKET_DATA_TYPE 3) for one without a live-data subscription and 354 before it,
// and the errors of a gateway for a refused, an unknown, a duplicate and an unknown cancel.
TEST_F(GatewayTest, AnswersMarketDataRequestsFromTheQuotes) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(1);
  const auto req = [&](const std::string& id, const std::string& symbol) {
    client.send({"1",     "11", id,    "0", symbol, "STK", "", "0.0", "",  "",
                 "SMART", "",   "USD", "",  "",     "0",   "", "0",   "0", ""});
  };

  req("8", "AAPL");
  EXPECT_EQ(client.read_until("46"),
            (std::vector<Fields>{{"81", "8", "0.01", "9c0001", "3"},
                                 {"58", "1", "8", "1"},
                                 {"1", "6", "8", "1", "185.5", "300", "1"},
                                 {"1", "6", "8", "2", "185.52", "200", "1"},
                                 {"1", "6", "8", "4", "185.51", "100", "0"},
                                 {"46", "6", "8", "45", "1735828501"}}));
  req("8", "MSFT");
  EXPECT_EQ(client.read_until("4"),
            (std::vector<Fields>{{"4", "2", "8", "102", "Duplicate ticker ID.", ""}}));

  req("9", "SPY");  // delayed only, and the type is still 1
  const auto refused = client.read_until("4");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0][3], "354");
  client.send({"59", "1", "3"});
  req("10", "SPY");
  const auto delayed = client.read_until("46");
  ASSERT_EQ(delayed.size(), 6u);
  EXPECT_EQ(delayed[0][3], "10167");
  EXPECT_EQ(delayed[1], (Fields{"58", "1", "10", "3"}));
  EXPECT_EQ(delayed[2], (Fields{"1", "6", "10", "66", "470.05", "1200", "1"}));
  EXPECT_EQ(delayed[4], (Fields{"1", "6", "10", "68", "470.08", "300", "0"}));
  EXPECT_EQ(delayed[5], (Fields{"46", "6", "10", "88", "1735827601"}));

  for (const auto& [id, symbol, code] :
       {std::tuple{"11", "TSLA", "354"}, std::tuple{"12", "NOSUCH", "200"}}) {
    req(id, symbol);
    const auto error = client.read_until("4");
    ASSERT_EQ(error.size(), 1u) << symbol;
    EXPECT_EQ(error[0][2], id);
    EXPECT_EQ(error[0][3], code) << symbol;
  }
  client.send({"2", "1", "8"});  // no answer
  client.send({"2", "1", "8"});
  const auto unknown = client.read_until("4");
  ASSERT_EQ(unknown.size(), 1u) << "a successful cancel is not answered";
  EXPECT_EQ(unknown[0][3], "300");
}

// A quote sent from outside goes out on every open stream of its symbol, in that stream's form
// (live or delayed tick types), and on no other; a cancelled stream gets none.
TEST_F(GatewayTest, SendsAQuoteOnDemandOnTheSymbolsOpenStreams) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  RawClient other(port());
  client.start(1);
  other.start(2);
  const auto req = [](RawClient& c, const std::string& id, const std::string& symbol) {
    c.send({"1",     "11", id,    "0", symbol, "STK", "", "0.0", "",  "",
            "SMART", "",   "USD", "",  "",     "0",   "", "0",   "0", ""});
    return c.read_until("46");
  };
  ASSERT_EQ(req(client, "8", "AAPL").size(), 6u);
  ASSERT_EQ(req(other, "20", "AAPL").size(), 6u);
  other.send({"59", "1", "3"});
  ASSERT_EQ(req(other, "21", "SPY").size(), 6u);

  EXPECT_FALSE(gateway_->send_quote("MSFT", QuoteTick{.bid = 410.0}).has_value())
      << "nobody streams MSFT";
  const auto before = std::chrono::steady_clock::now();
  const auto sent = gateway_->send_quote("AAPL", QuoteTick{.bid = 186.01, .bid_size = 5});
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(sent.has_value());
  EXPECT_GE(*sent, before);
  EXPECT_LE(*sent, after);
  EXPECT_EQ(client.read_until("1"),
            (std::vector<Fields>{{"1", "6", "8", "1", "186.01", "5", "1"}}));
  EXPECT_EQ(other.read_until("1"),
            (std::vector<Fields>{{"1", "6", "20", "1", "186.01", "5", "1"}}));
  ASSERT_TRUE(gateway_->send_quote("SPY", QuoteTick{.last = 470.1, .last_size = 7}).has_value());
  EXPECT_EQ(other.read_until("1"),
            (std::vector<Fields>{{"1", "6", "21", "68", "470.1", "7", "0"}}));

  client.send({"2", "1", "8"});
  other.send({"2", "1", "20"});
  ASSERT_TRUE(gateway_->wait_for_received(2, 5s, 2));
  EXPECT_FALSE(gateway_->send_quote("AAPL", QuoteTick{.bid = 186.02}).has_value());
  const auto nothing = client.read_frame(200ms);
  EXPECT_EQ(nothing.end, ReadEnd::timeout) << "a tick after the cancel";
}

TEST_F(GatewayTest, PlacesAndCancelsOrdersWithRealisticStatusSequences) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(3);

  client.send(place_order(101, "LMT", "100.5", "GTC"));
  auto frames = client.read_until("3");
  frames.push_back(client.read_frame().fields);
  frames.push_back(client.read_frame().fields);
  EXPECT_EQ(statuses(frames), (std::vector<std::string>{"PreSubmitted", "Submitted"}));
  EXPECT_EQ(frames.back()[4], "10");  // remaining

  client.send({"4", "1", "101", ""});
  frames = client.read_until("4");
  EXPECT_EQ(statuses(frames), (std::vector<std::string>{"PendingCancel", "Cancelled", "202"}));

  // A market order is submitted and fills at the ask, with its execution and commission.
  client.send(place_order(102, "MKT", "", "DAY"));
  frames = client.read_until("59");
  EXPECT_EQ(ids_of(frames), (std::vector<std::string>{"5", "3", "5", "3", "11", "5", "3", "59"}));
  EXPECT_EQ(statuses(frames), (std::vector<std::string>{"PreSubmitted", "Submitted", "Filled"}));
  EXPECT_EQ(frames[6][5], "185.52");
  EXPECT_EQ(frames[4].size(), 31u);

  const struct {
    Fields request;
    Fields error;
  } cases[] = {
      {{"4", "1", "999", ""},
       {"4", "2", "999", "10147", "OrderId 999 that needs to be cancelled is not found.", ""}},
      {{"4", "1", "102", ""},
       {"4", "2", "102", "10148",
        "OrderId 102 that needs to be cancelled cannot be cancelled, state: Filled.", ""}},
      {place_order(102, "LMT", "1", "DAY"), {"4", "2", "102", "103", "Duplicate order id", ""}},
      {{"4", "1", "5"},
       {"4", "2", "5", "320", "Error reading request. Message 4 has 3 fields, expected 4.", ""}},
  };
  for (const auto& c : cases) {
    client.send(c.request);
    EXPECT_EQ(client.read_frame().fields, c.error) << c.request[0] << " " << c.request[2];
  }

  // NEXT_VALID_ID moves past every id used.
  client.send({"8", "1", "1"});
  EXPECT_EQ(client.read_frame().fields, (Fields{"9", "1", "103"}));
  // The resting order is gone from the open orders, the filled one never was there.
  client.send({"16", "1"});
  for (const auto& f : client.read_until("53")) {
    if (f[0] == "5") {
      EXPECT_LT(std::stoi(f[1]), 100);
    }
  }
}

// The positions and open orders answers are encoded once for every connection; a change of
// the order book or a fill of the timeline shows in the next answer all the same.
TEST_F(GatewayTest, SnapshotAnswersFollowTheOrderBookAndTheTimeline) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(3);
  const auto open_order_ids = [&] {
    client.send({"16", "1"});
    std::vector<std::string> ids;
    for (const auto& f : client.read_until("53")) {
      if (f[0] == "5") ids.push_back(f[1]);
    }
    return ids;
  };
  const auto aapl_position = [&] {
    client.send({"61", "1"});
    std::string quantity;
    for (const auto& f : client.read_until("62")) {
      if (f[0] == "61" && f[4] == "AAPL") quantity = f[14];
    }
    return quantity;
  };
  const auto listed = open_order_ids();
  EXPECT_EQ(aapl_position(), "100");

  client.send(place_order(101, "LMT", "100.5", "GTC"));
  client.read_until("3");  // PreSubmitted
  client.read_until("3");  // Submitted
  auto with_new_order = listed;
  with_new_order.push_back("101");
  EXPECT_EQ(open_order_ids(), with_new_order);

  gateway_->play({"fill", std::nullopt, "101", 0, ""});
  client.read_until("59");  // the fill's execution, order state and commission
  EXPECT_EQ(open_order_ids(), listed);
  EXPECT_EQ(aapl_position(), "110");
}

// A fill changes a position: a connection whose REQ_POSITIONS is still open hears of it at
// once, one that cancelled it does not. REQ_EXECUTIONS lists the fills so far, each with its
// commission report, under the request's id.
TEST_F(GatewayTest, FillsReachOpenPositionSubscriptionsAndTheExecutionsAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(3);
  client.send({"61", "1"});
  client.read_until("62");

  client.send(place_order(101, "MKT", "", "DAY"));
  auto frames = client.read_until("61");
  EXPECT_EQ(ids_of(frames),
            (std::vector<std::string>{"5", "3", "5", "3", "11", "5", "3", "59", "61"}));
  ASSERT_EQ(frames.back().size(), 16u);
  EXPECT_EQ(frames.back()[4], "AAPL");
  EXPECT_EQ(frames.back()[14], "110");  // 100 held, 10 bought

  client.send({"64", "1"});
  client.send(place_order(102, "MKT", "", "DAY"));
  client.read_until("59");
  client.send({"8", "1", "1"});  // the next frame is its answer: no position update between
  EXPECT_EQ(client.read_frame().fields.front(), "9");

  client.send({"7", "3", "5", "0", "", "", "", "", "", ""});
  frames = client.read_until("55");
  ASSERT_EQ(ids_of(frames), (std::vector<std::string>{"11", "59", "11", "59", "55"}));
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(frames[i][1], "5");                // the request id, not -1
    EXPECT_EQ(frames[i][14], frames[i + 1][2]);  // the commission of that execution
    EXPECT_EQ(frames[i][2], i == 0 ? "101" : "102");
  }
  EXPECT_EQ(frames.back(), (Fields{"55", "1", "5"}));
  // Another account's executions: none, the end alone.
  client.send({"7", "3", "6", "0", "DU0000001", "", "", "", "", ""});
  EXPECT_EQ(client.read_frame().fields, (Fields{"55", "1", "6"}));
}

TEST_F(GatewayTest, ServesSeveralConnectionsAndRefusesADuplicateClientId) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient a(port());
  RawClient b(port());
  EXPECT_EQ(last_message_id(a.start(1)), "9");
  EXPECT_EQ(last_message_id(b.start(2)), "9");
  ASSERT_TRUE(gateway_->wait_for_open_connections(2, 5s));

  RawClient duplicate(port());
  const auto frames = duplicate.start(1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1][3], "326");
  EXPECT_EQ(duplicate.read_frame().end, ReadEnd::eof);

  // The first holder of id 1 still works; once the gateway drops everyone the id is free.
  a.send({"49", "1"});
  EXPECT_EQ(last_message_id(a.read_until("49")), "49");
  ASSERT_TRUE(gateway_->wait_for_open_connections(2, 5s));
  gateway_->drop_connections();
  ASSERT_TRUE(gateway_->wait_for_open_connections(0, 5s));
  RawClient again(port());
  EXPECT_EQ(last_message_id(again.start(1)), "9");
  EXPECT_EQ(gateway_->connections_accepted(), 4u);
}

TEST_F(GatewayTest, DroppingConnectionsEndsThemWithEndOfFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(1);
  gateway_->drop_connections();
  client.read_until("never");  // whatever was still on its way
  EXPECT_EQ(client.read_frame().end, ReadEnd::eof);
  EXPECT_TRUE(gateway_->wait_for_open_connections(0, 5s));
}

TEST_F(GatewayTest, DestroyingTheGatewayEndsEveryConnection) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient ticking(port());
  ticking.start(1);
  ticking.send({"92", "8", "DU1234567", ""});  // P&L ticker keeps running
  ASSERT_EQ(ticking.read_frame().fields.front(), "94");
  RawClient silent(port());
  silent.start(2);
  for (int i = 0; i < 200; ++i) silent.send({"16", "1"});  // answers pile up unread
  ASSERT_TRUE(gateway_->wait_for_received(16, 5s, 200));

  gateway_.reset();  // must neither hang nor leave a thread behind
  ticking.read_until("never");
  EXPECT_EQ(ticking.read_frame().end, ReadEnd::eof);
  RawClient late(port());
  EXPECT_FALSE(late.connected());
}

TEST_F(GatewayTest, AnswersAMalformedRequestWithError320) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port());
  client.start(1);
  client.send({"92", "5", "DU1234567"});  // REQ_PNL without its model code
  const auto error = client.read_frame().fields;
  ASSERT_EQ(error.size(), 6u);
  EXPECT_EQ(error[2], "5");
  EXPECT_EQ(error[3], "320");
}

// ---- fault knobs ----

TEST_F(GatewayTest, RefuseClosesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::refuse));
  RawClient client(port());
  EXPECT_EQ(client.handshake().end, ReadEnd::eof);
}

TEST_F(GatewayTest, CloseInHandshakeReadsTheHandshakeThenCloses) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::close_in_handshake));
  RawClient client(port());
  EXPECT_EQ(client.handshake().end, ReadEnd::eof);
  const auto received = gateway_->received();
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(received.front().handshake);
}

TEST_F(GatewayTest, DuplicateClientIdAnswers326AndCloses) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::duplicate_client_id));
  RawClient client(port());
  const auto frames = client.start(1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], (Fields{"4", "2", "-1", "326",
                               "Unable to connect as the client id is already in use. Retry with "
                               "a unique client id.",
                               ""}));
  EXPECT_EQ(client.read_frame().end, ReadEnd::eof);
}

TEST_F(GatewayTest, DropMidAnswerLeavesAPartialFrameThenCloses) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::drop_mid_answer));
  RawClient client(port());
  client.start(1);
  client.send({"61", "1"});
  const auto first = client.read_frame();
  ASSERT_EQ(first.end, ReadEnd::frame);
  EXPECT_EQ(first.fields.front(), "61");
  EXPECT_EQ(client.read_frame().end, ReadEnd::eof);
  EXPECT_GT(client.buffered(), 0u);  // half of the second POSITION_DATA
}

TEST_F(GatewayTest, StallAcceptsAndReadsButNeverAnswers) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::stall));
  RawClient client(port());
  client.send_bytes(std::string(tws::kApiPrefix) + tws::frame_message("v100..176"));
  client.send({"71", "2", "1", ""});
  ASSERT_TRUE(gateway_->wait_for_received(71, 5s));
  // Both messages were read and recorded; within a bounded look nothing comes back.
  EXPECT_EQ(client.read_frame(300ms).end, ReadEnd::timeout);
  EXPECT_EQ(gateway_->open_connections(), 1u);
}

// Our client's keep-alive against the gateway: a quiet but live gateway answers the
// current-time request (the silence is told, then its end); once the gateway goes silent on the
// open session, the request goes unanswered and the connection is given up.
TEST_F(GatewayTest, GoSilentTurnsAnOpenSessionIntoADeadPeerThatTheKeepAliveGivesUp) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Told {
    std::mutex mutex;
    std::vector<bool> silent;  // true: the probe went out; false: an answer came
  };
  auto told = std::make_shared<Told>();
  tws::ConnectOptions options;
  options.idle_probe_after = 100ms;
  options.probe_answer_timeout = 200ms;
  options.on_silence = [told](std::optional<std::chrono::system_clock::time_point> last) {
    std::lock_guard lock(told->mutex);
    told->silent.push_back(last.has_value());
  };
  auto client = tws::Client::connect("127.0.0.1", port(), 7, options);
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_TRUE(gateway_->wait_for_received(tws::out::kReqCurrentTime, 5s));
  auto answered = [&] {
    std::lock_guard lock(told->mutex);
    return told->silent.size() >= 2 && told->silent[0] && !told->silent[1];
  };
  EXPECT_TRUE(velmo::test::holds_within(answered, 10s))
      << "the client did not report the silence and then its end";
  EXPECT_TRUE((*client)->is_connected());

  gateway_->set_fault(Fault::go_silent);
  ASSERT_TRUE(velmo::test::holds_within([&] { return !(*client)->is_connected(); }, 10s))
      << "the silent gateway was never given up";
  // The gateway kept the socket open: the client closed it.
  EXPECT_TRUE(gateway_->wait_for_open_connections(0, 5s));
  auto later = (*client)->request_managed_accounts(100ms);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), tws::ErrorKind::Disconnected);
}

TEST_F(GatewayTest, OversizeFrameAnnouncesMoreThanTheProtocolAllows) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::oversize_frame));
  RawClient client(port());
  client.start(1);
  client.send({"61", "1"});
  EXPECT_EQ(client.read_frame().end, ReadEnd::corrupt);
}

TEST_F(GatewayTest, MalformedMessagePrecedesEveryAnswer) {
  ASSERT_NO_FATAL_FAILURE(start(Fault::malformed_message));
  RawClient client(port());
  const auto startup = client.start(1);
  ASSERT_GE(startup.size(), 3u);
  EXPECT_EQ(startup[1], (Fields{"15", "not-a-number"}));
  EXPECT_EQ(startup[2].front(), "15");
  client.send({"81", "1", "AAP"});
  EXPECT_EQ(client.read_frame().fields, (Fields{"79", "not-a-number"}));
  EXPECT_EQ(client.read_frame().fields.front(), "79");
}

TEST_F(GatewayTest, LaterRequestFaultsAnswerTheFirstRequestOnly) {
  const struct {
    Fault fault;
    Fields request;
    std::string end;
  } cases[] = {{Fault::stall_later_positions, {"61", "1"}, "62"},
               {Fault::stall_later_open_orders, {"16", "1"}, "53"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(fault_name(c.fault)));
    ASSERT_NO_FATAL_FAILURE(start(c.fault));
    RawClient client(port());
    client.start(1);
    client.send(c.request);
    EXPECT_EQ(last_message_id(client.read_until(c.end)), c.end);
    client.send(c.request);
    EXPECT_EQ(client.read_frame(300ms).end, ReadEnd::timeout);
  }
}

TEST_F(GatewayTest, OrderFaultsLeaveOutOrRepeatOrderMessages) {
  // Two orders placed in TWS itself (order id 0) besides the scenario's.
  Scenario scenario = quiet_paper();
  OrderSpec tws_placed;
  tws_placed.account = "DU1234567";
  tws_placed.contract.symbol = "NVDA";
  tws_placed.quantity = "7";
  for (std::int64_t perm_id : {900001, 900002}) {
    tws_placed.perm_id = perm_id;
    scenario.open_orders.push_back(tws_placed);
  }
  const auto open_orders = [](RawClient& client) {
    client.send({"16", "1"});
    std::vector<std::string> listed;  // order id and permanent id of each OPEN_ORDER
    for (const auto& f : client.read_until("53")) {
      if (f[0] == "5") listed.push_back(f[1] + "/" + f.at(25));
    }
    return listed;
  };

  ASSERT_NO_FATAL_FAILURE(start(Fault::repeat_new_order_in_open_orders, scenario));
  RawClient client(port());
  client.start(1);
  const auto before = open_orders(client);
  // Each order is listed under its own ids; the newest (the second one placed in TWS) twice.
  EXPECT_EQ(before.size(), scenario.open_orders.size() + 1);
  EXPECT_EQ(std::count(before.begin(), before.end(), "0/900001"), 1);
  EXPECT_EQ(std::count(before.begin(), before.end(), "0/900002"), 2);

  // A cancel the gateway ignores; a cancel made elsewhere that comes as ORDER_STATUS alone.
  ASSERT_NO_FATAL_FAILURE(start(Fault::ignore_cancel, scenario));
  RawClient ignored(port());
  ignored.start(1);
  ignored.send({"4", "1", std::to_string(scenario.open_orders.front().order_id), ""});
  EXPECT_EQ(ignored.read_frame(300ms).end, ReadEnd::timeout);
  ASSERT_NO_FATAL_FAILURE(start(Fault::status_only_changes, scenario));
  RawClient status_only(port());
  status_only.start(1);
  gateway_->play({"cancel", std::nullopt, "oldest", 0, ""});
  const auto cancelled = status_only.read_until("4");  // the 202 notice ends it
  EXPECT_EQ(ids_of(cancelled), (std::vector<std::string>{"3", "3", "4"}));
}

TEST(ScenarioFile, NamesTheMemberThatFailed) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"positions": [{"account": "DU1", "contract": {"con_id": "x"}}]})",
       "positions[0].contract.con_id"},
      {R"({"managed_acounts": []})", "managed_acounts: unknown member"},
      {R"({"order_handling": {"market": "later"}})", "order_handling"},
      {R"({"pnl": [{"account": "DU1", "ticks": [{"daily": "1"}]}]})", "pnl[0].ticks[0].daily"},
      {"{", "invalid JSON"},
  };
  for (const auto& c : cases) {
    const auto scenario = parse_scenario(c.json);
    ASSERT_FALSE(scenario.has_value()) << c.json;
    // Matches only part of the message: the path to the failing member, with its array index, has
    // to appear somewhere in the text.
    EXPECT_NE(scenario.error().find(c.error), std::string::npos) << scenario.error();
  }
}

TEST(ScenarioFile, KeepsTheOrderOfSummaryValuesAndFillsDefaults) {
  const auto scenario = parse_scenario(R"({
    "account_summary": [{"account": "DU1", "currency": "USD",
                         "values": {"Zeta": "1", "Alpha": "2"}}],
    "pnl": [{"account": "DU1", "ticks": [{"daily": 1.5, "realized": null}]}],
    "open_orders": [{"order_id": 5, "quantity": "10", "contract": {"symbol": "AAPL"}}]
  })");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  EXPECT_EQ(scenario->server_version, 176);
  // "Zeta" comes first in the file but would be last if sorted, so this catches a container that
  // orders its keys.
  EXPECT_EQ(scenario->account_summary[0].values[0].first, "Zeta");
  EXPECT_EQ(scenario->pnl[0].ticks[0].daily, 1.5);
  // An explicit null and a missing member both end up as no value.
  EXPECT_FALSE(scenario->pnl[0].ticks[0].realized.has_value());
  EXPECT_FALSE(scenario->pnl[0].ticks[0].unrealized.has_value());
  // Neither member is in the JSON: remaining falls back to the quantity and local_symbol to the
  // symbol.
  EXPECT_EQ(scenario->open_orders[0].remaining, "10");
  EXPECT_EQ(scenario->open_orders[0].contract.local_symbol, "AAPL");
}

TEST(GatewayFaults, NamesRoundTrip) {
  for (Fault fault : kAllFaults) EXPECT_EQ(parse_fault(fault_name(fault)), fault);
  EXPECT_FALSE(parse_fault("explode").has_value());
}

TEST(GatewayStart, ReportsABusyPort) {
  // Has to stay alive until the end of the test, as it is what keeps the port busy.
  auto first = SimGateway::start(Scenario{});
  ASSERT_TRUE(first.has_value());
  // SO_REUSEADDR does not let two listeners share a port.
  auto second = SimGateway::start(Scenario{}, {(*first)->port(), Fault::none});
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("bind 127.0.0.1:"), std::string::npos) << second.error();
}

}  // namespace
}  // namespace velmo::sim
