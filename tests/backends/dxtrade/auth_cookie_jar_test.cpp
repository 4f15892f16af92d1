// The session cookie store: what a Set-Cookie leaves in the jar and what the Cookie header reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/session/auth.h"

namespace velmo::dxtrade::auth {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Cookies = std::vector<std::pair<std::string, std::string>>;

TEST(CookieJar, MergeKeepsNameAndValueOnly) {
  struct Case {
    std::vector<std::string> set_cookies;
    Cookies expected;
  };
  // The expected jars fix the parsing: the pair ends at the first ";", the name ends at the first
  // "=", and blanks around both are trimmed, so "token=a=b=c; Secure" gives token with "a=b=c". An
  // empty value is stored, and Max-Age=0 does not remove it. The NUL case passes its length, 7,
  // because a plain C string would end at the NUL.
  const std::vector<Case> cases = {
      {{"JSESSIONID=abc123; Path=/; HttpOnly"}, {{"JSESSIONID", "abc123"}}},
      {{"sid=1", "sid=2; Path=/"}, {{"sid", "2"}}},
      {{"  spaced  =  value  ; Path=/"}, {{"spaced", "value"}}},
      {{"novalue; Path=/", "HttpOnly"}, {}},
      {{"token=a=b=c; Secure"}, {{"token", "a=b=c"}}},
      {{"empty=; Max-Age=0"}, {{"empty", ""}}},
      {{"a=1", "b=2", "a=3"}, {{"a", "3"}, {"b", "2"}}},
      {{"quoted=\"x y\""}, {{"quoted", "\"x y\""}}},
      // Control characters in name or value: the header is ignored, nothing else is lost.
      {{"keep=1", "evil=a\r\nX-Injected: yes", "keep2=2"}, {{"keep", "1"}, {"keep2", "2"}}},
      {{"lf=a\nb"}, {}},
      {{std::string("nul=a\0b", 7)}, {}},
      {{"bell=\x07"}, {}},
      {{"del=\x7F"}, {}},
      {{"tab\tname=v"}, {}},
      {{"in\rname=v"}, {}},
      {{"sid=good", "sid=bad\r\nX: y"}, {{"sid", "good"}}},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    // All headers of a case go into one jar in order, so a later value replaces an earlier one,
    // while an ignored header leaves the earlier value standing: "sid=good" survives the bad one
    // after it.
    for (const auto& v : c.set_cookies) jar.merge_set_cookie(v);
    EXPECT_THAT(jar.cookies, UnorderedElementsAreArray(c.expected))
        << ::testing::PrintToString(c.set_cookies);
  }
}

TEST(CookieJar, MergeFromResponseTakesEverySetCookieWhateverItsCase) {
  http::Response response;
  // "a" comes twice under differently written names, so the later 3 must win. Set-Cookie2 is
  // another header, not another spelling, and "c" must stay out.
  response.headers = {{"Set-Cookie", "a=1; Path=/"},
                      {"Content-Type", "text/html"},
                      {"set-cookie", "b=2"},
                      {"SET-COOKIE", "a=3"},
                      {"Set-Cookie2", "c=4"}};
  response.url = "https://trade.example.com/api/auth/login";
  CookieJar jar;
  // Present before the merge and not named by the response: merging adds to the jar and does not
  // replace it.
  jar.cookies["kept"] = "0";
  jar.merge_from_response(response, "https://trade.example.com");
  EXPECT_THAT(jar.cookies, UnorderedElementsAre(Pair("kept", "0"), Pair("a", "3"), Pair("b", "2")));
}

// Only the platform's own origin (scheme, host and port of the base URL) sets the session's
// cookies; an answer from anywhere else leaves the jar as it was.
TEST(CookieJar, CookiesOfAnotherOriginAreNeverStored) {
  http::Response response;
  response.headers = {{"Set-Cookie", "JSESSIONID=foreign"}};
  const std::string platform = "https://trade.example.com";
  // The first three differ from the platform in one point each: host, scheme, port. The last two
  // have no origin that could match.
  for (const std::string url : {"https://evil.example.com/", "http://trade.example.com/",
                                "https://trade.example.com:8443/", "", "not a url"}) {
    SCOPED_TRACE(url);
    response.url = url;
    CookieJar jar;
    // The same name as in the foreign answer, so a wrongly accepted cookie would show as an
    // overwritten value.
    jar.cookies["JSESSIONID"] = "mine";
    jar.merge_from_response(response, platform);
    EXPECT_THAT(jar.cookies, UnorderedElementsAre(Pair("JSESSIONID", "mine")));
  }
  // The same origin written differently: host names ignore case, 443 is the default port of https,
  // and path and query are no part of an origin.
  response.url = "https://TRADE.example.com:443/login?x=1";
  CookieJar jar;
  jar.merge_from_response(response, platform);
  EXPECT_THAT(jar.cookies, UnorderedElementsAre(Pair("JSESSIONID", "foreign")));
}

TEST(CookieJar, HeaderStringJoinsPairsInTheMapsOrder) {
  CookieJar empty;
  EXPECT_EQ(empty.to_header_string(), "");

  CookieJar one;
  one.merge_set_cookie("a=1");
  EXPECT_EQ(one.to_header_string(), "a=1");

  CookieJar two;
  two.merge_set_cookie("a=1");
  two.merge_set_cookie("b=2");
  // The map's order is not fixed by the test, so the expected text is built by walking the same
  // map. The last check then limits it to the two possible orders.
  std::string expected;
  for (const auto& [name, value] : two.cookies) {
    expected += (expected.empty() ? "" : "; ") + name + "=" + value;
  }
  EXPECT_EQ(two.to_header_string(), expected);
  EXPECT_TRUE(expected == "a=1; b=2" || expected == "b=2; a=1");
}

}  // namespace
}  // namespace velmo::dxtrade::auth
