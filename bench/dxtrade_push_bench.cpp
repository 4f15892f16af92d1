// The DXtrade push pipeline on a recorded-shape burst: received text -> frame parts -> push
// messages -> events -> application state, as the stream thread and the consumer run it.
//
//   dxtrade_push_bench write DIR N      writes DIR/burst.txt (one frame: N orders) and
//                                       DIR/updates.txt (one small ORDERS or QUOTE frame a line)
//   dxtrade_push_bench run DIR ROUNDS   prints the median MB/s of each reading over ROUNDS rounds:
//                                       "pipeline" (velmo's), "general" (every part through the
//                                       JSON value reader) and "simdjson" (simdjson alone,
//                                       walking every value); with READING, that one alone
//                                       (for a profile)
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dxtrade/decode/apply.h"
#include "dxtrade/decode/direct.h"
#include "dxtrade/decode/types.h"
#include "dxtrade/push/atmosphere_frame.h"
#include "velmo/state.h"

namespace {

using namespace velmo::dxtrade::types;

// The text depends on `i` alone, so two writes with the same N give the same files. For i = 3 it
// is a MARKET order for SYM3 with quantity -4, remainingQuantity 4 and limitPrice 103.25; symbols
// repeat after 500 orders, while orderId stays unique.
std::string order(int i) {
  const std::string n = std::to_string(i);
  return R"({"account":"PAPER-1001","orderId":)" + n + R"(,"orderCode":"C)" + n +
         R"(","version":1,"type":")" + (i % 3 == 0 ? "MARKET" : "LIMIT") +
         R"(","status":"WORKING","finalStatus":false,"quantity":)" + (i % 2 ? "-" : "") +
         std::to_string(i % 50 + 1) + R"(,"limitPrice":)" + std::to_string(100 + i % 400) +
         ".25,\"filledQuantity\":0,\"remainingQuantity\":" + std::to_string(i % 50 + 1) +
         R"(,"timeInForce":"DAY","instruments":{"SYM)" + std::to_string(i % 500) +
         R"(":{}},"createdTime":1700000000000,"modifiedTime":1700000000500,"legs":[{"instrument":"SYM)" +
         std::to_string(i % 500) + R"(","positionEffect":"OPENING","price":)" +
         std::to_string(100 + i % 400) + R"(.25,"legRatio":1,"quantity":1}]})";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// The texts are held as the push socket hands them on: with spare room after the message
// (read_received), so that the pipeline reads them where they stand.
void pipeline(const std::vector<std::string>& messages) {
  // Reader and state are made anew in each call, so a round does not start with the orders of the
  // last one; within a round they serve all messages in turn.
  AtmosphereReader reader;
  velmo::AppState state;
  for (const auto& m : messages) {
    for (auto& decoded : reader.read(m, m.capacity() - m.size()).messages)
      velmo::dxtrade::ws::apply_message(state, std::move(decoded));
  }
}

// Cuts at every bar, so "57|{...}" gives the parts "57" and "{...}"; a part that does not parse as
// an envelope is passed over.
void general(const std::vector<std::string>& messages) {
  velmo::AppState state;
  for (const auto& m : messages) {
    std::string_view rest = m;
    while (!rest.empty()) {
      const auto cut = rest.find('|');
      const std::string_view part = rest.substr(0, cut);
      if (auto env = WsEnvelope::parse(part))
        velmo::dxtrade::ws::apply_message(state, std::move(*env).into_message());
      // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and read
      // the last part for ever.
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
}

// Counts a value and everything nested in it: [1,2] gives 3. simdjson's On-Demand reader converts
// a scalar only when asked, so each one is fetched and dropped to have its conversion in the
// measured time.
std::size_t walk(simdjson::ondemand::value v) {
  using simdjson::ondemand::json_type;
  std::size_t n = 1;
  switch (v.type().value()) {
    case json_type::object:
      for (auto f : v.get_object()) n += walk(f.value());
      break;
    case json_type::array:
      for (auto e : v.get_array()) n += walk(e.value());
      break;
    case json_type::number:
      (void)v.get_double();
      break;
    case json_type::string:
      (void)v.get_string();
      break;
    case json_type::boolean:
      (void)v.get_bool();
      break;
    case json_type::null:
      (void)v.is_null();
      break;
  }
  return n;
}

std::size_t simdjson_alone(const std::vector<std::string>& messages) {
  // Kept between calls, so its buffers are reused from one round to the next.
  static simdjson::ondemand::parser parser;
  std::size_t n = 0;
  for (const auto& m : messages) {
    std::string_view part = m;
    // Only the text after the last bar is read, which leaves out the length prefix and makes one
    // JSON document of each message.
    if (const auto bar = part.rfind('|'); bar != std::string_view::npos)
      part.remove_prefix(bar + 1);
    // Copies the text, because simdjson needs readable bytes past its end; the copy counts in this
    // reading's time.
    simdjson::padded_string padded(part);
    auto doc = parser.iterate(padded);
    for (auto f : doc.get_object()) n += walk(f.value());
  }
  return n;
}

// Takes a copy to sort, and needs at least one entry. Of an even number it picks the upper middle
// one: {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "write") {
    const std::string dir = argv[2];
    const int n = std::stoi(argv[3]);
    std::string burst = R"({"type":"ORDERS","accountId":"PAPER-1001","body":[)";
    for (int i = 0; i < n; ++i) burst += (i ? "," : "") + order(i);
    burst += "]}";
    std::ofstream(dir + "/burst.txt") << std::to_string(burst.size()) << '|' << burst;
    std::ofstream updates(dir + "/updates.txt");
    // Odd `i` give quotes and even ones orders. As 500 is even, i % 500 keeps that parity, so the
    // quoted symbols and the ordered ones do not overlap.
    for (int i = 0; i < 2000; ++i) {
      std::string body =
          i % 2
              ? R"({"type":"QUOTE","body":[{"symbol":"SYM)" + std::to_string(i % 500) +
                    R"(","bid":101.25,"ask":101.5,"markPrice":101.3,"date":1700000000000,"bidSize":100,"askSize":200}]})"
              : R"({"type":"ORDERS","accountId":"PAPER-1001","body":[)" + order(i) + "]}";
      updates << body.size() << '|' << body << '\n';
    }
    return 0;
  }
  if ((argc != 4 && argc != 5) || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: dxtrade_push_bench write DIR N | run DIR ROUNDS [READING]\n");
    return 2;
  }
  const std::string dir = argv[2];
  const int rounds = std::stoi(argv[3]);
  std::vector<std::string> burst{read_file(dir + "/burst.txt")};
  std::vector<std::string> updates = lines_of(read_file(dir + "/updates.txt"));
  for (auto* set : {&burst, &updates}) {
    // Done before the timing starts, and the sets go on by reference only: a copied string need
    // not keep its spare capacity, which `pipeline` reports to the reader.
    for (auto& m : *set) m.reserve(m.size() + velmo::dxtrade::types::kDirectLookahead);
  }
  // Sizes include the length prefixes, so all readings are rated on the same received bytes, even
  // simdjson's, which skips them.
  auto bytes = [](const std::vector<std::string>& v) {
    std::size_t b = 0;
    for (const auto& s : v) b += s.size();
    return static_cast<double>(b);
  };
  struct Reading {
    const char* name;
    std::function<void(const std::vector<std::string>&)> run;
  };
  const Reading readings[] = {{"pipeline", pipeline},
                              {"general", general},
                              {"simdjson", [](const auto& m) { (void)simdjson_alone(m); }}};
  for (const auto* set : {&burst, &updates}) {
    const char* label = set == &burst ? "burst" : "updates";
    std::vector<std::vector<double>> rates(3);
    for (int r = 0; r < rounds; ++r) {
      // Each round runs the readings in turn, so a slow spell of the machine is spread over them
      // instead of falling on one.
      for (std::size_t k = 0; k < 3; ++k) {  // interleaved
        if (argc == 5 && std::string(argv[4]) != readings[k].name) continue;
        const auto t0 = std::chrono::steady_clock::now();
        readings[k].run(*set);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        rates[k].push_back(bytes(*set) / 1e6 / dt.count());
      }
    }
    // A reading left out by READING has no rates and is skipped here, which also keeps `median`
    // from an empty list.
    for (std::size_t k = 0; k < 3; ++k)
      if (!rates[k].empty())
        std::printf("%s %s: %.1f MB/s\n", label, readings[k].name, median(rates[k]));
  }
  return 0;
}
