// Request ids are random: tests check their shape and then compare the body with "ID" in
// their place.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace velmo::dxtrade::testing {

// Replaces the request id in `body` by "ID" after checking its shape against `pattern`.
inline std::string masked(const std::string& body, const std::string& pattern) {
  const std::regex id("\"requestId\":\"" + pattern + "\"");
  std::smatch match;
  if (!std::regex_search(body, match, id)) {
    ADD_FAILURE() << "no request id of the form " << pattern << " in " << body;
    return body;
  }
  return std::string(match.prefix()) + "\"requestId\":\"ID\"" + std::string(match.suffix());
}

}  // namespace velmo::dxtrade::testing
