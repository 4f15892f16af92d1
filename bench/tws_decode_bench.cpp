// Google Benchmark: decoding the recorded TWS burst (bench/data/tws_burst.bin: snapshots of
// POSITION_DATA, OPEN_ORDER with its optional blocks, ORDER_STATUS, ACCOUNT_SUMMARY and their
// end markers, see tws_burst.h) through FrameReader and the decoder table. Reports messages per
// second as items_per_second. The Node half of the benchmark decodes the same file with @stoqey/ib,
// so the two rates can be compared in one run.
#include <benchmark/benchmark.h>
#include <tws/decoder.h>
#include <tws/frame_reader.h>
#include <tws/message_ids.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tws_burst.h"

#ifndef TWS_BURST_FILE
#define TWS_BURST_FILE "bench/data/tws_burst.bin"
#endif

namespace {

const std::string& burst() {
  static const std::string bytes = [] {
    std::ifstream f(TWS_BURST_FILE, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.empty()) b = tws::bench::make_tws_burst();  // fixture missing: same bytes, in memory
    return b;
  }();
  return bytes;
}

// Cuts and decodes the whole burst, as the client's reader thread does (64 KiB reads).
void BM_TwsDecodeBurst(benchmark::State& state) {
  const std::string& bytes = burst();
  std::size_t messages = 0;
  for (auto _ : state) {
    tws::FrameReader frames;
    std::size_t n = 0;
    for (std::size_t off = 0; off < bytes.size(); off += 65536) {
      frames.feed(std::string_view(bytes).substr(off, 65536));
      while (true) {
        auto f = frames.next();
        if (!f || !*f) break;
        auto m = tws::decode_message(**f);
        if (!m || !*m) {
          state.SkipWithError("burst message failed to decode");
          return;
        }
        benchmark::DoNotOptimize(*m);
        ++n;
      }
    }
    messages = n;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_TwsDecodeBurst)->Unit(benchmark::kMicrosecond);

// The same per message kind, to see where the time goes (OPEN_ORDER dominates: 128 fields
// and more).
void BM_TwsDecodeOneKind(benchmark::State& state) {
  static constexpr int kIds[] = {tws::in::kOpenOrder, tws::in::kOrderStatus, tws::in::kPositionData,
                                 tws::in::kAccountSummary};
  const std::string id = std::to_string(kIds[state.range(0)]);
  const std::string& bytes = burst();
  std::vector<std::string> payloads;
  tws::FrameReader frames;
  frames.feed(bytes);
  while (true) {
    auto f = frames.next();
    if (!f || !*f) break;
    const std::string_view payload = **f;
    if (payload.substr(0, payload.find('\0')) == id) payloads.emplace_back(payload);
  }
  for (auto _ : state) {
    for (const auto& p : payloads) benchmark::DoNotOptimize(tws::decode_message(p));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * payloads.size()));
  static const char* const kNames[] = {"OPEN_ORDER", "ORDER_STATUS", "POSITION_DATA",
                                       "ACCOUNT_SUMMARY"};
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_TwsDecodeOneKind)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
