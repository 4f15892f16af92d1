// Libraries opened on first use: a missing one is an error that names it, a missing function is
// a false bind, and the push channel's module is found from a program of the build tree and
// exports its entry point.
#include "dynamic_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dxtrade/push/transport.h"

namespace velmo {
namespace {

TEST(DynamicLibrary, MissingLibraryIsAnErrorNamingIt) {
  const auto library = DynamicLibrary::open("libvelmo-no-such-library.so.9");
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("libvelmo-no-such-library.so.9"), std::string::npos)
      << library.error();
}

TEST(DynamicLibrary, BindsFunctionsByNameAndRefusesMissingOnes) {
  const auto library = DynamicLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(library->bind(length, "strlen"));
  EXPECT_EQ(length("velmo"), 5u);
  EXPECT_FALSE(library->bind(length, "velmo_no_such_function"));
  EXPECT_EQ(length, nullptr);
}

TEST(DynamicLibrary, PushTransportModuleIsFoundAndExportsItsEntryPoint) {
  const auto module = DynamicLibrary::open(dxtrade::ws::kPushModuleName);
  ASSERT_TRUE(module) << module.error();
  dxtrade::ws::OpenPushTransport open = nullptr;
  EXPECT_TRUE(module->bind(open, dxtrade::ws::kOpenPushTransportName));
}

}  // namespace
}  // namespace velmo
