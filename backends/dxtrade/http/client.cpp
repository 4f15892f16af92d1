// The libcurl side of the DXtrade HTTP client. Each request runs on its own easy handle (so
// requests from several threads never share one); the handles share one connection pool, DNS
// cache and TLS session cache through a share handle with mutex callbacks.
#include "dxtrade/http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "json/read.h"
#include "text/byte_size.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace velmo::dxtrade::http {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool breaks_header_line(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

/// Where the body goes, and how much of it may come.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool over_limit = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink.limit - sink.body->size()) {
    // Returning less than was handed aborts the transfer (CURLE_WRITE_ERROR).
    sink.over_limit = true;
    return 0;
  }
  sink.body->append(data, n);
  return n;
}

/// The header lines of the answer being read, and whether its header block has ended.
struct HeaderSink {
  Headers* headers;
  bool interim = false;
  bool complete = false;
};

// libcurl hands every header line of every answer it reads, "100 Continue" included; a status
// line starts a new answer, so only the final answer's headers remain. The blank line after a
// final answer's headers is what tells a whole header block from one the connection cut off:
// libcurl reports such a cut answer as a success with whatever status line it had read.
size_t write_header(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<HeaderSink*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    sink.headers->clear();
    const auto space = line.find(' ');
    sink.interim = space != std::string_view::npos && line.substr(space + 1).starts_with('1');
    sink.complete = false;
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    if (!sink.interim) sink.complete = true;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    sink.headers->emplace_back(std::string(text::trim(line.substr(0, colon), text::kLineSpace)),
                               std::string(text::trim(line.substr(colon + 1), text::kLineSpace)));
  }
  return size * count;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view without_query(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

// The text of a failed exchange, with the request's note when it changes something on the
// platform and may have reached it.
Error exchange_error(const Request& request, std::string text, bool may_have_arrived) {
  if (request.changes_state && may_have_arrived) {
    text += "; ";
    text += *request.changes_state;
    // Sending it again could do it twice: the caller checks what became of it first.
    return Error::http(std::move(text)).with_cause(Cause::transport).with_retryable(false);
  }
  return Error::http(std::move(text)).with_cause(Cause::transport);
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return true;
  }
  return false;
}

std::expected<HeaderList, Error> build_header_list(const Request& request) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  };
  bool ok = true;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || breaks_header_line(name) || breaks_header_line(value) ||
        name.find(':') != std::string::npos) {
      curl_slist_free_all(list);
      // The value is not shown: it may be a cookie or a token.
      return std::unexpected(
          Error::http(
              fmt::format("Refusing to send header {:?}: it holds a line break or NUL", name))
              .with_cause(Cause::local));
    }
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Without these, libcurl adds "Accept: */*" and the form-encoded Content-Type of its own, and
  // "Expect: 100-continue" on large bodies; the caller's list is to be what goes on the wire.
  if (!has_header(request.headers, "Accept")) ok = ok && append("Accept:");
  if (!has_header(request.headers, "Content-Type")) ok = ok && append("Content-Type:");
  ok = ok && append("Expect:");
  if (!ok) {
    curl_slist_free_all(list);
    return std::unexpected(
        Error::http("Out of memory building the request headers").with_cause(Cause::local));
  }
  return HeaderList(list);
}

std::string header_value(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return {};
}

}  // namespace

// ---- Response ---------------------------------------------------------------------------

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) values.push_back(v);
  }
  return values;
}

std::expected<std::string, Error> Response::text() const {
  if (!text::is_valid_utf8(body)) {
    return std::unexpected(
        Error::io("stream did not contain valid UTF-8").with_cause(Cause::answer));
  }
  return body;
}

std::string Response::text_or_empty() const {
  return text::is_valid_utf8(body) ? body : std::string();
}

std::expected<nlohmann::json, Error> Response::json() const {
  auto parsed = parse_json(body, RepeatedMembers::kept_last);
  if (!parsed) {
    return std::unexpected(
        Error::io(fmt::format("Failed to read JSON: {}", parsed.error().message()))
            .with_cause(Cause::answer));
  }
  return std::move(*parsed);
}

namespace {

/// The "error" (else "message") text of a JSON object body, as the platform words a refusal.
std::optional<std::string> body_message(const Response& response) {
  auto parsed = parse_json(response.text_or_empty(), RepeatedMembers::kept_last);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const char* member : {"error", "message"}) {
    const auto it = parsed->find(member);
    if (it != parsed->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

Error status_error(const Response& response) {
  // A server's body is quoted, never copied whole into an error text.
  Error error = Error::http(fmt::format("HTTP {} from {}: {:.{}}", response.status, response.url,
                                        response.text_or_empty(), kQuotedBodyChars))
                    .with_http_status(static_cast<int>(response.status));
  error.server_message = body_message(response);
  return error;
}

// ---- helpers ----------------------------------------------------------------------------

std::string percent_encode(std::string_view value) {
  // curl_easy_escape needs no handle since 7.82; it keeps exactly the unreserved characters.
  // It takes a length of 0 to mean "up to the NUL", which an empty view need not have.
  if (value.empty()) return {};
  char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::optional<std::string> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
    std::string out(value);
    curl_free(value);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  return fmt::format("{}://{}:{}", *scheme, *host, *port);
}

std::string strip_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

TrustStore TrustStore::from_environment() {
  TrustStore trust;
  if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') trust.ca_file = f;
  if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0') trust.ca_path = d;
  return trust;
}

// ---- Agent ------------------------------------------------------------------------------

// libcurl's global state, set up once per process before the first handle (curl_global_init
// is not safe to run concurrently with anything else of libcurl's).
namespace {
CURLcode curl_global_state() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  return init;
}
}  // namespace

struct Agent::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

Agent::Agent(std::unique_ptr<Shared> shared, TrustStore trust, Limits limits)
    : shared_(std::move(shared)), trust_(std::move(trust)), limits_(limits) {}

Agent::~Agent() = default;

std::expected<std::shared_ptr<Agent>, Error> Agent::create(TrustStore trust, Limits limits) {
  if (const CURLcode init = curl_global_state(); init != CURLE_OK) {
    return std::unexpected(
        Error::http(fmt::format("libcurl initialisation failed: {}", curl_easy_strerror(init))));
  }
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr)
    return std::unexpected(Error::http("curl_share_init failed").with_cause(Cause::local));
  CURLSH* sh = shared->share;
  bool ok = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return std::unexpected(Error::http("curl_share_setopt failed").with_cause(Cause::local));
  return std::shared_ptr<Agent>(new Agent(std::move(shared), std::move(trust), limits));
}

/// One request and its answer, with the target of a redirect that was not followed.
struct Agent::Exchange {
  Response response;
  std::string redirect_url;
};

std::expected<Agent::Exchange, Error> Agent::transfer(
    const Request& request, std::chrono::steady_clock::time_point deadline) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return std::unexpected(Error::http(fmt::format(
        "No answer from {} within {} ms", without_query(request.url), limits_.total_time.count())));
  }
  auto headers = build_header_list(request);
  if (!headers) return std::unexpected(headers.error());

  EasyHandle easy(curl_easy_init());
  if (!easy) return std::unexpected(Error::http("curl_easy_init failed").with_cause(Cause::local));
  CURL* h = easy.get();

  Exchange exchange;
  Response& response = exchange.response;
  BodySink sink{&response.body, limits_.max_body_bytes};
  HeaderSink header_sink{&response.headers};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  // libcurl counts the stall bound in whole seconds.
  const long stall_seconds =
      std::max(1L, static_cast<long>((limits_.stall_time.count() + 999) / 1000));
  const std::string user_agent(kUserAgent);
  const std::string accept_encoding = header_value(request.headers, "Accept-Encoding");

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_SHARE, shared_->share);
  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Header order is part of the browser profile; HTTP/2 would lower-case and re-pack them.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // A stall ends a transfer early; the total bound ends one that keeps trickling.
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
  set(CURLOPT_LOW_SPEED_TIME, stall_seconds);
  // Redirects are followed in `send`, which checks each target's origin first.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (request.changes_state) {
    // libcurl sends a request again on a new connection when a pooled one turns out dead
    // before any answer ("Connection died, retrying a fresh connect"), even after the server
    // has read it, and no option turns that retry off. It only does so for a reused
    // connection, so a request that must never go out twice never takes one. The connection
    // may go back to the pool afterwards: it is then an ordinary reused connection for the
    // next request, whose own rule applies.
    set(CURLOPT_FRESH_CONNECT, 1L);
  }
  // An empty proxy turns off the http_proxy/https_proxy/all_proxy environment variables.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust_.ca_file) set(CURLOPT_CAINFO, trust_.ca_file->c_str());
  if (trust_.ca_path) set(CURLOPT_CAPATH, trust_.ca_path->c_str());
  // The caller's Accept-Encoding goes on the wire (it replaces libcurl's own); setting the same
  // value here makes libcurl decode the bodies it announces.
  if (!accept_encoding.empty()) set(CURLOPT_ACCEPT_ENCODING, accept_encoding.c_str());
  set(CURLOPT_HTTPHEADER, headers->get());
  set(CURLOPT_WRITEFUNCTION, &write_body);
  set(CURLOPT_WRITEDATA, &sink);
  set(CURLOPT_HEADERFUNCTION, &write_header);
  set(CURLOPT_HEADERDATA, &header_sink);

  const bool has_body_method = request.method == "POST" || request.method == "PUT" ||
                               request.method == "PATCH" || request.body.has_value();
  if (has_body_method) {
    // libcurl reads the body from the caller's buffer during perform, so it must be the
    // request's own string (or a static empty one), never a temporary.
    static const char kEmpty[] = "";
    const char* data = request.body ? request.body->data() : kEmpty;
    const std::size_t size = request.body ? request.body->size() : 0;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    set(CURLOPT_POSTFIELDS, data);
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    set(CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (rc != CURLE_OK) {
    return std::unexpected(
        Error::http(fmt::format("{}", curl_easy_strerror(rc))).with_cause(Cause::local));
  }

  rc = curl_easy_perform(h);
  if (sink.over_limit) {
    return std::unexpected(
        Error::http(fmt::format("The answer from {} is larger than {}", request.url,
                                text::byte_size_text(limits_.max_body_bytes)))
            .with_cause(Cause::answer));
  }
  // Bytes of the request that went out: none when the connection was never made.
  long sent_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent_bytes);
  if (rc == CURLE_GOT_NOTHING) {
    return std::unexpected(
        exchange_error(request, "the platform closed the connection before answering", true));
  }
  if (rc != CURLE_OK) {
    // No answer came: connection, name resolution, TLS, redirects, a stalled transfer.
    const std::string detail(error_buffer.data());
    return std::unexpected(
        exchange_error(request,
                       detail.empty() ? std::string(curl_easy_strerror(rc))
                                      : fmt::format("{}: {}", curl_easy_strerror(rc), detail),
                       sent_bytes > 0));
  }
  if (!header_sink.complete) {
    return std::unexpected(exchange_error(
        request, "the platform closed the connection in the middle of the answer's headers", true));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* redirect_url = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect_url) == CURLE_OK &&
      redirect_url != nullptr) {
    exchange.redirect_url = redirect_url;
  }
  char* effective_url = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK &&
      effective_url != nullptr) {
    response.url = effective_url;
  } else {
    response.url = request.url;
  }
  return exchange;
}

std::expected<Response, Error> Agent::send(const Request& request) const {
  const auto deadline = std::chrono::steady_clock::now() + limits_.total_time;
  // The request of the next hop, once a redirect has been followed.
  std::optional<Request> next;
  const Request* current = &request;
  for (long hops = 0;; ++hops) {
    auto exchange = transfer(*current, deadline);
    if (!exchange) return std::unexpected(exchange.error());
    const long status = exchange->response.status;
    if (!is_followed_redirect(status) || exchange->redirect_url.empty()) {
      return std::move(exchange->response);
    }
    const std::string& target = exchange->redirect_url;
    const std::string_view from = without_query(current->url);
    if (hops == kMaxRedirects) {
      return std::unexpected(
          Error::http(fmt::format("More than {} redirects from {}", kMaxRedirects, from))
              .with_cause(Cause::peer));
    }
    // Another origin would get the request's cookies and tokens (and, for the login, the
    // password), and an https address must never lead to plain http.
    const auto target_origin = origin_of(target);
    if (!target_origin || target_origin != origin_of(current->url)) {
      return std::unexpected(
          Error::http(fmt::format("{} {} was redirected to another origin ({}): not followed",
                                  current->method, from,
                                  target_origin.value_or("not an http or https address")))
              .with_cause(Cause::peer)
              .with_retryable(false));
    }
    // Only a GET or HEAD is sent again; anything else may change something on the platform.
    const bool repeatable = current->method == "GET" || current->method == "HEAD";
    if (!repeatable && status != 303) {
      return std::unexpected(
          Error::http(
              fmt::format("{} {} was answered with a redirect ({}): a {} is never sent again",
                          current->method, from, status, current->method))
              .with_cause(Cause::peer)
              .with_retryable(false));
    }
    Request hop = *current;
    hop.url = target;
    if (!repeatable) {
      // 303 "see other": the request was taken; its answer is read with a GET.
      hop.method = "GET";
      hop.body.reset();
      std::erase_if(hop.headers,
                    [](const Header& h) { return ascii_iequals(h.first, "Content-Type"); });
    }
    next = std::move(hop);
    current = &*next;
  }
}

std::expected<Response, Error> Agent::send_checked(const Request& request) const {
  auto response = send(request);
  if (response && response->is_error_status()) return std::unexpected(status_error(*response));
  return response;
}

}  // namespace velmo::dxtrade::http
