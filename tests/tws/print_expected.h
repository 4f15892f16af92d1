#pragma once
// How a failed assertion shows a tws::Expected: its value, or the error's text. With it a test
// compares an answer to what it should be in one EXPECT_EQ, without reading a value that is not
// there.

#include <gtest/gtest.h>
#include <tws/error.h>

#include <ostream>

namespace tws {

template <class T>
void PrintTo(const Expected<T>& answer, std::ostream* os) {
  if (answer) {
    *os << ::testing::PrintToString(*answer);
  } else {
    *os << "error: " << answer.error().message();
  }
}

}  // namespace tws
