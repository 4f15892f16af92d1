// libFuzzer target: what the DXtrade client does with HTTP answers it did not choose.
//
// The input is a raw answer as `curl -i` shows it ("HTTP/1.1 200 OK", header lines, a blank
// line, the body); several answers may follow each other, cut at 0xFF. Each answer goes
// through the session's cookie jar (Set-Cookie merge, then the Cookie header built from it),
// the CSRF scrape of the login page, the login answer check, the body as text and as JSON, and
// the error text built from a failed status. Nothing may crash, hang, leak or trip a sanitizer,
// and no error text may grow with the answer: each quotes at most 500 characters of it.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "dxtrade/http/client.h"
#include "dxtrade/session/auth.h"
#include "dxtrade/session/login.h"
#include "fuzz_input.h"

namespace {

using velmo::dxtrade::http::Response;

std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

Response read_answer(std::string_view raw) {
  Response response;
  response.url = "https://trade.example.com/";
  const std::string_view status_line = next_line(raw);
  if (const auto space = status_line.find(' '); space != std::string_view::npos) {
    const auto code = status_line.substr(space + 1, 3);
    std::from_chars(code.data(), code.data() + code.size(), response.status);
  }
  while (!raw.empty()) {
    const std::string_view line = next_line(raw);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  response.body = std::string(raw);
  return response;
}

// 500 characters of at most 4 bytes each, and the words around them.
constexpr std::size_t kMaxErrorTextBytes = 4 * 500 + 100;

template <class T>
void expect_bounded(const std::expected<T, velmo::Error>& result) {
  if (!result && result.error().message().size() > kMaxErrorTextBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmo::dxtrade;
  auth::CookieJar jar;
  for (const auto raw : velmo::fuzz::pieces(data, size)) {
    const Response response = read_answer(raw);
    jar.merge_from_response(response, "https://trade.example.com");
    (void)jar.to_header_string();
    (void)scrape_csrf_token(response.text_or_empty());
    expect_bounded(check_login_answer(response));
    (void)response.text();
    expect_bounded(response.json());
    if (response.is_error_status() &&
        http::status_error(response).message().size() > kMaxErrorTextBytes)
      std::abort();
  }
  return 0;
}
