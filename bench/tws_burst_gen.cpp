// Writes the TWS decode benchmark's recorded burst (see tws_burst.h) to a file:
//   tws_burst_gen bench/data/tws_burst.bin
// and, with a second argument, a few libFuzzer seeds into that directory.
#include <cstdio>
#include <fstream>
#include <string>

#include "tws_burst.h"

using namespace std::string_literals;

namespace {
bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BURST_FILE [FUZZ_SEED_DIR]\n", argv[0]);
    return 2;
  }
  if (!write_file(argv[1], tws::bench::make_tws_burst())) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc > 2) {
    // Seeds: first byte = feed chunk size - 1 (see fuzz/tws_decode_fuzz.cpp), then frames.
    // One snapshot of two items: both end markers' neighbours, small enough to mutate.
    const std::string one_round = tws::bench::make_tws_burst(1, 2);
    const std::string dir = argv[2];
    bool ok = write_file(dir + "/burst_round", std::string(1, '\xff') + one_round);
    ok = ok && write_file(dir + "/burst_round_split", std::string(1, '\x06') + one_round);
    ok = ok && write_file(dir + "/reference_examples",
                          std::string(1, '\x10') +
                              tws::frame_message("15\0"
                                                 "1\0"
                                                 "DU1,DU2,\0"s) +
                              tws::frame_message("9\0"
                                                 "1\0"
                                                 "101\0"s) +
                              tws::frame_message("94\0"
                                                 "1073741826\0"
                                                 "250.5\0"
                                                 "1499.9\0"
                                                 "1.7976931348623157E308\0"s) +
                              tws::frame_message("4\0"
                                                 "2\0"
                                                 "1073741827\0"
                                                 "200\0"
                                                 "No security definition\0"
                                                 "\0"s));
    if (!ok) {
      std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
