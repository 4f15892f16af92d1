#include <gtest/gtest.h>
#include <tws/field_reader.h>

#include <cmath>
#include <optional>
#include <string>

using namespace std::string_literals;

namespace tws {
namespace {

TEST(FieldReader, TypedReads) {
  const std::string p =
      "94\0"
      "-1\0"
      "hello\0"
      "1.5E7\0"
      "1\0"
      "\0"
      "9999999999\0"s;
  FieldReader r(p);
  EXPECT_EQ(r.remaining(), 7u);
  EXPECT_EQ(*r.read_int(), 94);
  EXPECT_EQ(*r.read_int(), -1);
  EXPECT_EQ(*r.read_string(), "hello");
  EXPECT_DOUBLE_EQ(*r.read_double(), 1.5e7);
  EXPECT_TRUE(*r.read_bool());
  EXPECT_EQ(*r.read_int(), 0);  // empty plain int reads 0
  EXPECT_EQ(*r.read_long(), 9999999999LL);
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.consumed(), 7u);
}

TEST(FieldReader, UnderflowIsAnErrorValue) {
  const std::string r_bytes = "5\0"s;
  FieldReader r(r_bytes);
  ASSERT_TRUE(r.read_int());
  for (int i = 0; i < 3; ++i) {
    auto v = r.read_int();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), ErrorKind::Decode);
    EXPECT_NE(v.error().message().find("underflow"), std::string::npos);
    EXPECT_NE(v.error().message().find("field 2"), std::string::npos) << v.error().message();
  }
  EXPECT_FALSE(r.read_string());
  EXPECT_FALSE(r.read_optional_double());
  EXPECT_FALSE(r.skip());
}

TEST(FieldReader, BadNumberLeavesCursor) {
  const std::string r_bytes =
      "abc\0"
      "12\0"s;
  FieldReader r(r_bytes);
  auto v = r.read_int();
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message().find("\"abc\""), std::string::npos);
  EXPECT_EQ(*r.read_string(), "abc");
  EXPECT_EQ(*r.read_int(), 12);
  const std::string big_bytes = "2147483648\0"s;
  FieldReader big(big_bytes);
  EXPECT_FALSE(big.read_int());
  EXPECT_EQ(*big.read_long(), 2147483648LL);
  const std::string partial_bytes =
      "12x\0"
      "1.5.5\0"s;
  FieldReader partial(partial_bytes);
  EXPECT_FALSE(partial.read_int());
  ASSERT_TRUE(partial.skip());
  EXPECT_FALSE(partial.read_double());
}

TEST(FieldReader, JavaDoubleForms) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"0.0", 0.0},   {"150.25", 150.25}, {"1.5E7", 1.5e7}, {"1.0E-4", 1e-4},
               {"150", 150.0}, {"-3.25", -3.25},   {"+2.5", 2.5},    {"1e3", 1000.0}};
  for (const auto& c : cases) {
    std::string p = std::string(c.text) + '\0';
    FieldReader r(p);
    auto v = r.read_double();
    ASSERT_TRUE(v) << c.text;
    EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
  // Not finite: no amount or price, so unset (0), and the reader keeps which fields they were.
  const std::string non_finite_bytes =
      "Infinity\0"
      "-Infinity\0"
      "12.5\0"
      "NaN\0"
      "1e400\0"s;
  FieldReader non_finite(non_finite_bytes);
  for (double expected : {0.0, 0.0, 12.5, 0.0, 0.0}) EXPECT_EQ(*non_finite.read_double(), expected);
  EXPECT_EQ(non_finite.non_finite_fields(), (std::vector<std::size_t>{1, 2, 4, 5}));
}

// The reads convert the forms the gateway writes most (integers, the unset sentinel) on a
// fast path of their own: it must read every text exactly as the full parse does.
TEST(FieldReader, FastPathsReadAsTheFullParse) {
  for (const char* text : {"0",
                           "-0",
                           "007",
                           "-12",
                           "123456789012345",
                           "-123456789012345",
                           "1234567890123456",
                           "9007199254740993",
                           "+3",
                           "-",
                           "1e3",
                           "0x10",
                           "1.7976931348623157E308",
                           "-1.7976931348623157E308",
                           "2147483647",
                           "9223372036854775807",
                           "99999999999999999999",
                           " 1",
                           "1 ",
                           "100.25",
                           "-0.0",
                           "0.1",
                           "-0.5",
                           "0.30000000000000004",
                           "123456789.012345",
                           "1234567890.1234567",
                           "999999999999999.9",
                           "1.",
                           ".5",
                           "-.5",
                           "1.2.3",
                           "1.5e3",
                           "00.10",
                           "1,5"}) {
    const std::string payload = std::string(text) + '\0';
    FieldReader doubles(payload);
    const auto full_double = parse_double(text);
    const auto read_double = doubles.read_optional_double();
    ASSERT_EQ(read_double.has_value(), full_double.has_value()) << text;
    if (full_double && std::isfinite(*full_double) && *full_double < kUnsetDouble) {
      ASSERT_TRUE(*read_double) << text;
      EXPECT_EQ(**read_double, *full_double) << text;
      EXPECT_EQ(std::signbit(**read_double), std::signbit(*full_double)) << text;
    }
    FieldReader longs(payload);
    const auto full_long = parse_int64(text);
    const auto read_long = longs.read_long();
    ASSERT_EQ(read_long.has_value(), full_long.has_value()) << text;
    if (full_long) {
      EXPECT_EQ(*read_long, *full_long) << text;
    }
  }
}

// The reads find short fields and the unset sentinel without a scan: each must still end
// exactly at its NUL, and a longer number that starts like the sentinel is not the sentinel.
TEST(FieldReader, ShortFieldsAndTheSentinelEndAtTheirNul) {
  using namespace std::string_literals;
  const std::string payload = "1.7976931348623157E308\0"s + "\0"s + "7\0"s + "42\0"s +
                              "1.7976931348623157E3080\0"s + "1.7976931348623157E30\0"s + "\0"s +
                              "1.7976931348623157E308"s;
  FieldReader r(payload);
  EXPECT_EQ(r.read_optional_double().value(), std::nullopt);
  EXPECT_EQ(r.read_optional_double().value(), std::nullopt);
  EXPECT_EQ(r.read_int().value(), 7);
  EXPECT_EQ(r.read_int().value(), 42);
  EXPECT_EQ(r.read_optional_double().value(), std::nullopt);  // not finite: unset
  EXPECT_EQ(r.read_optional_double().value(), 1.7976931348623157E30);
  EXPECT_EQ(r.read_double().value(), 0.0);
  EXPECT_EQ(r.read_optional_double().value(), std::nullopt);  // the last field, without its NUL
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.consumed(), 8u);
  EXPECT_EQ(r.non_finite_fields(), std::vector<std::size_t>{5});
}

TEST(FieldReader, NumbersTakeOneOptionalSign) {
  const struct {
    const char* text;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
  } cases[] = {
      {"+12", 12, 12.0},
      {"-12", -12, -12.0},
      {"+-1", std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_int64(c.text), c.integer) << c.text;
    EXPECT_EQ(parse_double(c.text), c.number) << c.text;
  }
}

TEST(FieldReader, UnsetSentinelsBecomeNullopt) {
  const std::string p =
      "\0"
      "1.7976931348623157E308\0"
      "1.8E308\0"
      "Infinity\0"
      "250.5\0"
      "-Infinity\0"  // doubles
      "\0"
      "2147483647\0"
      "2147483646\0"  // ints
      "\0"
      "2147483647\0"
      "9223372036854775807\0"
      "1.7976931348623157E308\0"
      "12.5\0"s;  // decimals
  FieldReader r(p);
  EXPECT_EQ(*r.read_optional_double(), std::nullopt);
  EXPECT_EQ(*r.read_optional_double(), std::nullopt);
  EXPECT_EQ(*r.read_optional_double(), std::nullopt);  // overflows to +inf: >= DBL_MAX
  EXPECT_EQ(*r.read_optional_double(), std::nullopt);  // any value >= DBL_MAX is unset
  EXPECT_EQ(*r.read_optional_double(), 250.5);
  EXPECT_EQ(*r.read_optional_double(), std::nullopt);  // not finite: unset
  EXPECT_EQ(*r.read_optional_int(), std::nullopt);
  EXPECT_EQ(*r.read_optional_int(), std::nullopt);
  EXPECT_EQ(*r.read_optional_int(), 2147483646);
  EXPECT_EQ(*r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(*r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(*r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(*r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(*r.read_optional_decimal(), 12.5);
  EXPECT_TRUE(r.at_end());
}

TEST(FieldReader, PlainReadsOfEmptyAreZero) {
  const std::string r_bytes = "\0\0\0\0"s;
  FieldReader r(r_bytes);
  EXPECT_EQ(*r.read_int(), 0);
  EXPECT_EQ(*r.read_double(), 0.0);
  EXPECT_FALSE(*r.read_bool());
  EXPECT_EQ(*r.read_string(), "");
}

TEST(FieldReader, Bools) {
  const std::string r_bytes =
      "0\0"
      "1\0"
      "2\0"
      "-1\0"
      "x\0"s;
  FieldReader r(r_bytes);
  EXPECT_FALSE(*r.read_bool());
  EXPECT_TRUE(*r.read_bool());
  EXPECT_TRUE(*r.read_bool());
  EXPECT_TRUE(*r.read_bool());
  EXPECT_FALSE(r.read_bool());
}

TEST(FieldReader, LastFieldWithoutTerminator) {
  const std::string r_bytes = "a\0b"s;
  FieldReader r(r_bytes);
  EXPECT_EQ(r.remaining(), 2u);
  EXPECT_EQ(*r.read_string(), "a");
  EXPECT_EQ(*r.read_string(), "b");
  EXPECT_TRUE(r.at_end());
}

TEST(FieldReader, SkipIsAllOrNothing) {
  const std::string r_bytes = "a\0b\0c\0"s;
  FieldReader r(r_bytes);
  EXPECT_FALSE(r.skip(4));
  EXPECT_EQ(r.consumed(), 0u);
  EXPECT_TRUE(r.skip(2));
  EXPECT_EQ(*r.read_string(), "c");
}

}  // namespace
}  // namespace tws
