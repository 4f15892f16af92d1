// libFuzzer target: the configuration reader on arbitrary file content, through the same load
// a run does (read, UTF-8 check, TOML parse, schema, credential migration into a memory store,
// which rewrites the file). Nothing may crash, hang, leak or trip a sanitizer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "memory_credential_store.h"
#include "velmo/config.h"
#include "velmo/credentials.h"

namespace {

std::filesystem::path scratch_file() {
  static const std::filesystem::path path = [] {
    std::string name =
        (std::filesystem::temp_directory_path() / "velmo-config-fuzz-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd >= 0) close(fd);
    return std::filesystem::path(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = scratch_file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  velmo::MemoryCredentialStore store;
  (void)velmo::Config::load(path, store);
  return 0;
}
