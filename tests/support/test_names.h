#pragma once
// Names for the cases of parametrised tests, so a failure (and its CTest entry) reads
// "PrintsTheGoldenReport/ProbeHistory" instead of "/4" or the bytes of the case.

#include <cctype>
#include <string>
#include <string_view>

namespace velmo::test {

/// "probe-history" -> "ProbeHistory": each run of letters and digits begins upper case, the
/// rest (dashes, spaces, dots) is dropped. GoogleTest takes only letters, digits and '_'.
inline std::string camel_case(std::string_view words) {
  std::string name;
  bool word_start = true;
  for (const char c : words) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return name;
}

/// A name generator for INSTANTIATE_TEST_SUITE_P whose parameters are words.
struct CamelCaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return camel_case(info.param);
  }
};

}  // namespace velmo::test
