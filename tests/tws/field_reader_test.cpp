/*
 * Checks how FieldReader walks a payload of NUL-terminated text fields and converts each one on
 * demand. Two families of calls are covered: the read_ calls hand back either a value or an error
 * for that one field, while the take_ calls return a bare value and keep the first error in
 * status(). The early tests pin down the read_ results with literal payloads, and parse_double and
 * parse_int64 then serve as the reference for the fast paths. The read_ calls become the reference
 * in turn, run beside the take_ calls on the same bytes. Each test builds its own payloads and
 * readers, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <tws/field_reader.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "print_expected.h"

using namespace std::string_literals;

namespace tws {
namespace {

TEST(FieldReader, TypedReads) {
  // The s suffix builds the std::string from the literal's full length; made from a plain
  // character pointer it would stop at the first NUL. The pieces are separate literals because a
  // digit right after \0 can join the octal escape: "\0" followed by "1" in one literal would be
  // the single byte 0x01.
  const std::string p =
      "94\0"
      "-1\0"
      "hello\0"
      "1.5E7\0"
      "1\0"
      "\0"
      "9999999999\0"s;
  FieldReader r(p);
  // The count is of fields not yet read, not bytes: seven terminators here, so 7.
  EXPECT_EQ(r.remaining(), 7u);
  EXPECT_EQ(r.read_int(), 94);
  EXPECT_EQ(r.read_int(), -1);
  EXPECT_EQ(r.read_string(), "hello");
  // Kept in a variable so that a failed read stops the test with its message before the value is
  // dereferenced.
  const auto double_field = r.read_double();
  ASSERT_TRUE(double_field) << double_field.error().message();
  EXPECT_DOUBLE_EQ(*double_field, 1.5e7);
  EXPECT_EQ(r.read_bool(), true);
  EXPECT_EQ(r.read_int(), 0);  // empty plain int reads 0
  // Ten nines do not fit in 32 bits, so this value needs the 64-bit read.
  EXPECT_EQ(r.read_long(), 9999999999LL);
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.consumed(), 7u);
}

// Running out of fields is reported through the returned value, and asking again is allowed: the
// same error comes back each time.
TEST(FieldReader, UnderflowIsAnErrorValue) {
  const std::string r_bytes = "5\0"s;
  FieldReader r(r_bytes);
  ASSERT_TRUE(r.read_int());
  // The payload holds one field, so the missing one is number 2, counting from 1. Repeating the
  // read shows that a failure does not advance the position; if it did, the second pass would name
  // field 3.
  for (int i = 0; i < 3; ++i) {
    auto v = r.read_int();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), ErrorKind::Decode);
    EXPECT_NE(v.error().message().find("underflow"), std::string::npos);
    EXPECT_NE(v.error().message().find("field 2"), std::string::npos) << v.error().message();
  }
  // The other kinds of read fail here too. For the optional read this matters: an empty field
  // yields nullopt, but a field that is not there is an error, so a truncated message cannot pass
  // for one with unset values.
  EXPECT_FALSE(r.read_string());
  EXPECT_FALSE(r.read_optional_double());
  EXPECT_FALSE(r.skip());
}

// A failed conversion leaves the reader on the same field, so a caller can read that field again
// as another type or skip it.
TEST(FieldReader, BadNumberLeavesCursor) {
  const std::string r_bytes =
      "abc\0"
      "12\0"s;
  FieldReader r(r_bytes);
  auto v = r.read_int();
  ASSERT_FALSE(v);
  // The error quotes the offending text, which makes a bad message traceable from the log alone.
  EXPECT_NE(v.error().message().find("\"abc\""), std::string::npos);
  // Succeeds only because the failed read_int did not consume "abc"; otherwise this would return
  // "12".
  EXPECT_EQ(r.read_string(), "abc");
  EXPECT_EQ(r.read_int(), 12);
  // 2147483648 is one more than the largest 32-bit int. read_int must refuse it instead of
  // wrapping to a negative number, and read_long then gets the value from the same field.
  const std::string big_bytes = "2147483648\0"s;
  FieldReader big(big_bytes);
  EXPECT_FALSE(big.read_int());
  EXPECT_EQ(big.read_long(), 2147483648LL);
  // A number has to use up its whole field: "12x" must not read as 12, nor "1.5.5" as 1.5.
  const std::string partial_bytes =
      "12x\0"
      "1.5.5\0"s;
  FieldReader partial(partial_bytes);
  EXPECT_FALSE(partial.read_int());
  // The explicit skip is needed because the failed read_int still stands on "12x".
  ASSERT_TRUE(partial.skip());
  EXPECT_FALSE(partial.read_double());
}

// Covers the spellings of a double that must be accepted: plain, signed, without a fraction, and
// with an exponent marked by E or e.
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
  // "1e400" is written as an ordinary number but is beyond the range of a double, so it is treated
  // like the spelled-out infinities and reads as 0.
  for (double expected : {0.0, 0.0, 12.5, 0.0, 0.0}) EXPECT_EQ(non_finite.read_double(), expected);
  // Positions count from 1. Field 3 is absent because 12.5 is finite; this list is what tells a 0
  // that replaced a non-finite value from a 0 that was sent.
  EXPECT_EQ(non_finite.non_finite_fields(), (std::vector<std::size_t>{1, 2, 4, 5}));
}

// The reads convert the forms the gateway writes most (integers, the unset sentinel) on a
// fast path of their own: it must read every text exactly as the full parse does.
TEST(FieldReader, FastPathsReadAsTheFullParse) {
  // The texts sit around the limits where a shortcut could go wrong: 15 against 16 digits,
  // 9007199254740993 (2^53 + 1, which a double cannot hold exactly), the largest int and int64, a
  // fraction needing 17 digits, and malformed forms such as "-", "1.2.3" and "1,5".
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
    // Both must agree on whether the text is a number at all, so a fast path can neither accept "1
    // " when the full parse refuses it nor the reverse.
    ASSERT_EQ(read_double.has_value(), full_double.has_value()) << text;
    // The values are compared only where the read should return a number. At or above kUnsetDouble
    // the optional read gives nullopt while the full parse still gives a value. The negative
    // counterpart of the sentinel passes this condition, so it has to come back as a number.
    if (full_double && std::isfinite(*full_double) && *full_double < kUnsetDouble) {
      ASSERT_TRUE(*read_double) << text;
      // Exact equality, not EXPECT_DOUBLE_EQ: a result off by the last bit already counts as a
      // difference.
      EXPECT_EQ(**read_double, *full_double) << text;
      // -0.0 == 0.0 is true, so the line above cannot see a lost minus sign on "-0" or "-0.0".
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
  // Eight fields. The fifth is the sentinel with one more digit, which overflows a double, and the
  // sixth is the sentinel cut one digit short, which is an ordinary number near 1.8e30. Adding
  // separate strings keeps "\0" and "7" from merging into one octal escape.
  const std::string payload = "1.7976931348623157E308\0"s + "\0"s + "7\0"s + "42\0"s +
                              "1.7976931348623157E3080\0"s + "1.7976931348623157E30\0"s + "\0"s +
                              "1.7976931348623157E308"s;
  FieldReader r(payload);
  EXPECT_EQ(r.read_optional_double(), std::nullopt);
  EXPECT_EQ(r.read_optional_double(), std::nullopt);
  EXPECT_EQ(r.read_int(), 7);
  EXPECT_EQ(r.read_int(), 42);
  EXPECT_EQ(r.read_optional_double(), std::nullopt);  // not finite: unset
  EXPECT_EQ(r.read_optional_double(), 1.7976931348623157E30);
  EXPECT_EQ(r.read_double(), 0.0);
  EXPECT_EQ(r.read_optional_double(), std::nullopt);  // the last field, without its NUL
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.consumed(), 8u);
  // Only field 5 is listed. The sentinel in fields 1 and 8 is finite and simply means unset, so
  // although all three read as nullopt, only the overflow is recorded.
  EXPECT_EQ(r.non_finite_fields(), std::vector<std::size_t>{5});
}

// Calls the parse functions directly. Accepting a leading plus must not open the way for a second
// sign, so "+-1" is refused and not read as -1, and a sign without digits is no number.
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
    // A nullopt in the table stands for a parse that must fail.
    EXPECT_EQ(parse_int64(c.text), c.integer) << c.text;
    EXPECT_EQ(parse_double(c.text), c.number) << c.text;
  }
}

// Which texts count as unset depends on the kind of read, so the payload has three groups, read in
// order: six doubles, three ints and five decimals.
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
  EXPECT_EQ(r.read_optional_double(), std::nullopt);
  EXPECT_EQ(r.read_optional_double(), std::nullopt);
  EXPECT_EQ(r.read_optional_double(), std::nullopt);  // overflows to +inf: >= DBL_MAX
  EXPECT_EQ(r.read_optional_double(), std::nullopt);  // any value >= DBL_MAX is unset
  EXPECT_EQ(r.read_optional_double(), 250.5);
  EXPECT_EQ(r.read_optional_double(), std::nullopt);  // not finite: unset
  EXPECT_EQ(r.read_optional_int(), std::nullopt);
  EXPECT_EQ(r.read_optional_int(), std::nullopt);
  // One below the int sentinel is an ordinary value; the int check is for that exact number, not a
  // range.
  EXPECT_EQ(r.read_optional_int(), 2147483646);
  // A decimal is unset for an empty field and for any of three sentinels: the largest int, the
  // largest int64 and the largest double. An optional double is narrower: it reads "2147483647" as
  // a number.
  EXPECT_EQ(r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(r.read_optional_decimal(), std::nullopt);
  EXPECT_EQ(r.read_optional_decimal(), 12.5);
  EXPECT_TRUE(r.at_end());
}

TEST(FieldReader, PlainReadsOfEmptyAreZero) {
  // Four empty fields. Without the s suffix the string would be empty and hold no fields, so the
  // first read would fail with an underflow.
  const std::string r_bytes = "\0\0\0\0"s;
  FieldReader r(r_bytes);
  EXPECT_EQ(r.read_int(), 0);
  EXPECT_EQ(r.read_double(), 0.0);
  EXPECT_EQ(r.read_bool(), false);
  EXPECT_EQ(r.read_string(), "");
}

// Any non-zero integer reads as true, including 2 and -1; text that is not a number is an error,
// not false.
TEST(FieldReader, Bools) {
  const std::string r_bytes =
      "0\0"
      "1\0"
      "2\0"
      "-1\0"
      "x\0"s;
  FieldReader r(r_bytes);
  EXPECT_EQ(r.read_bool(), false);
  EXPECT_EQ(r.read_bool(), true);
  EXPECT_EQ(r.read_bool(), true);
  EXPECT_EQ(r.read_bool(), true);
  // Tests the result for an error, not the bool inside it: a successful read of false would make
  // this check fail.
  EXPECT_FALSE(r.read_bool());
}

TEST(FieldReader, LastFieldWithoutTerminator) {
  const std::string r_bytes = "a\0b"s;
  FieldReader r(r_bytes);
  // One NUL but two fields: bytes after the last terminator count as a field of their own.
  EXPECT_EQ(r.remaining(), 2u);
  EXPECT_EQ(r.read_string(), "a");
  EXPECT_EQ(r.read_string(), "b");
  EXPECT_TRUE(r.at_end());
}

// A skip past the end moves nothing, so the caller still stands where it was. With three fields,
// skip(4) fails and consumes 0, and skip(2) then works from the start and leaves "c".
TEST(FieldReader, SkipIsAllOrNothing) {
  const std::string r_bytes = "a\0b\0c\0"s;
  FieldReader r(r_bytes);
  EXPECT_FALSE(r.skip(4));
  EXPECT_EQ(r.consumed(), 0u);
  EXPECT_TRUE(r.skip(2));
  EXPECT_EQ(r.read_string(), "c");
}

// Fields are scanned for their NUL eight bytes at a time: every length, with bytes that a
// word-wise scan could take for a NUL (0x01, 0x80, 0xff, UTF-8), must end exactly at its NUL,
// and a last field without one at the end of the payload.
TEST(FieldReader, FieldsOfEveryLengthEndAtTheirNul) {
  // Eight bytes, none of them NUL. The z also ends the hex escape before it, since a hex escape
  // takes every hex digit that follows.
  const std::string bytes = "a\x01\x80\xff\xc3\xa9z9"s;
  std::vector<std::string> fields;
  std::string payload;
  // Lengths 0 to 40 also vary the alignment: with their terminators the fields start at offsets 0,
  // 1, 3, 6, 10 and so on, so a NUL turns up at every place within a word.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string field;
    // Starting at n rotates the pattern, so the awkward bytes fall in different places. For n = 3
    // the field is 0xff, 0xc3, 0xa9.
    for (std::size_t k = 0; k < n; ++k) field += bytes[(n + k) % bytes.size()];
    fields.push_back(field);
    payload += field + '\0';
  }
  fields.push_back("no NUL after the last field");
  payload += fields.back();
  FieldReader reads(payload);
  FieldReader takes(payload);
  for (const std::string& field : fields) {
    EXPECT_EQ(reads.read_field(), field);
    EXPECT_EQ(takes.take_field(), field);
  }
  EXPECT_TRUE(reads.at_end());
  EXPECT_TRUE(takes.at_end());
  // The sticky reader returns bare values, so this one check at the end shows that none of the
  // takes failed.
  EXPECT_TRUE(takes.status());
}

// The sticky reads the decoders use have fast paths of their own and fall back on the reads
// above: for every text and every kind of read, a sticky read must give what the read gives, or
// fail with the read's own error, after which the reader reads nothing more and keeps that first
// error.
template <class T>
void expect_same_value(const T& sticky, const T& read, std::string_view text) {
  if constexpr (std::is_same_v<T, double>) {
    // Equality alone treats -0.0 and 0.0 as the same, hence the separate sign check.
    EXPECT_EQ(sticky, read) << text;
    EXPECT_EQ(std::signbit(sticky), std::signbit(read)) << text;
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    ASSERT_EQ(sticky.has_value(), read.has_value()) << text;
    // Goes back through the double case so that an optional value gets the sign check too.
    if (read) expect_same_value(*sticky, *read, text);
  } else {
    EXPECT_EQ(sticky, read) << text;
  }
}

// Runs one read and its sticky counterpart, passed as member pointers, on two readers over the
// same bytes. The read's outcome decides which branch applies, so no expected values are listed;
// fallback is what the sticky call must return on failure.
template <class T>
void expect_sticky_read_agrees(std::string_view text, Expected<T> (FieldReader::*read)(),
                               T (FieldReader::*take)(), const T& fallback, const char* kind) {
  SCOPED_TRACE(std::string(kind) + " of \"" + std::string(text) + "\"");
  // The extra field "7" shows where the sticky read stopped. If it consumed too little or too
  // much, the take_int further down would not return 7 with the reader at its end.
  const std::string payload = std::string(text) + '\0' + "7\0"s;
  FieldReader reads(payload);
  FieldReader takes(payload);
  const Expected<T> expected = (reads.*read)();
  const T taken = (takes.*take)();
  if (expected) {
    expect_same_value(taken, *expected, text);
    EXPECT_FALSE(takes.failed());
    // Compared before the next take, while each reader has handled just the field under test.
    EXPECT_EQ(takes.non_finite_fields(), reads.non_finite_fields());
    EXPECT_EQ(takes.take_int(), 7);
    EXPECT_TRUE(takes.status());
    EXPECT_TRUE(takes.at_end());
  } else {
    expect_same_value(taken, fallback, text);
    ASSERT_FALSE(takes.status());
    EXPECT_EQ(takes.status().error(), expected.error());
    // The "7" may still lie ahead, yet the result is 0, because a failed reader no longer looks at
    // the payload.
    EXPECT_EQ(takes.take_int(), 0);                       // nothing more is read ...
    EXPECT_EQ(takes.status().error(), expected.error());  // ... and the first error stays
  }
}

TEST(FieldReader, StickyReadsAgreeWithTheReads) {
  // Besides plain values these include near misses of the sentinels ("21474836470" is one digit
  // longer than the int one, "214748364" one shorter), the smallest int and the number below it,
  // 18 and 19 digit integers, and text no number read accepts.
  const std::vector<std::string> texts = {"",
                                          "0",
                                          "7",
                                          "-0",
                                          "007",
                                          "-12",
                                          "123456789012345678",
                                          "1234567890123456789",
                                          "-2147483648",
                                          "-2147483649",
                                          "2147483647",
                                          "21474836470",
                                          "214748364",
                                          "2147483648",
                                          "9223372036854775807",
                                          "99999999999999999999",
                                          "+3",
                                          "-",
                                          "1e3",
                                          "1.5E7",
                                          "100.25",
                                          "-0.0",
                                          "0.30000000000000004",
                                          "2147483647.0",
                                          "1.7976931348623157E308",
                                          "1.7976931348623157E3080",
                                          "1.7976931348623157E30",
                                          "-1.7976931348623157E308",
                                          "NaN",
                                          "Infinity",
                                          "1e400",
                                          "true",
                                          "false",
                                          "x",
                                          " 1",
                                          "1.",
                                          "SMART",
                                          "a field longer than sixteen characters"};
  for (const std::string& t : texts) {
    // T is spelled out in these calls because it cannot be deduced from each fallback: 0 is an int
    // even for the 64-bit case, and std::nullopt is not an optional of a definite type.
    expect_sticky_read_agrees<int>(t, &FieldReader::read_int, &FieldReader::take_int, 0, "int");
    expect_sticky_read_agrees<std::int64_t>(t, &FieldReader::read_long, &FieldReader::take_long, 0,
                                            "long");
    expect_sticky_read_agrees<double>(t, &FieldReader::read_double, &FieldReader::take_double, 0.0,
                                      "double");
    expect_sticky_read_agrees<double>(t, &FieldReader::read_decimal, &FieldReader::take_decimal,
                                      0.0, "decimal");
    expect_sticky_read_agrees<bool>(t, &FieldReader::read_bool, &FieldReader::take_bool, false,
                                    "bool");
    expect_sticky_read_agrees<std::optional<int>>(t, &FieldReader::read_optional_int,
                                                  &FieldReader::take_optional_int, std::nullopt,
                                                  "optional int");
    expect_sticky_read_agrees<std::optional<std::int64_t>>(t, &FieldReader::read_optional_long,
                                                           &FieldReader::take_optional_long,
                                                           std::nullopt, "optional long");
    expect_sticky_read_agrees<std::optional<double>>(t, &FieldReader::read_optional_double,
                                                     &FieldReader::take_optional_double,
                                                     std::nullopt, "optional double");
    expect_sticky_read_agrees<std::optional<double>>(t, &FieldReader::read_optional_decimal,
                                                     &FieldReader::take_optional_decimal,
                                                     std::nullopt, "optional decimal");
    expect_sticky_read_agrees<std::string_view>(t, &FieldReader::read_field,
                                                &FieldReader::take_field, {}, "field");
  }
}

// The sticky reads find the unset sentinels by comparing words: each must end exactly at its
// NUL, the last field may have none, and a longer number that starts like one is a number.
TEST(FieldReader, StickySentinelsEndAtTheirNul) {
  // "21474836470" begins with all ten digits of the int sentinel, so matching the leading bytes is
  // not enough; the NUL or the end of the payload must follow directly.
  const std::string payload = "2147483647\0"s + "21474836470\0"s + "1.7976931348623157E308\0"s +
                              "1.7976931348623157E3080\0"s + "2147483647"s;
  FieldReader r(payload);
  EXPECT_EQ(r.take_optional_int(), std::nullopt);
  EXPECT_EQ(r.take_optional_long(), 21474836470);
  EXPECT_EQ(r.take_optional_double(), std::nullopt);
  EXPECT_EQ(r.take_optional_double(), std::nullopt);  // not finite: unset
  EXPECT_EQ(r.take_optional_int(), std::nullopt);
  EXPECT_TRUE(r.at_end());
  EXPECT_TRUE(r.status());
  EXPECT_EQ(r.consumed(), 5u);
}

// At the end of the message a sticky read fails as the read does (underflow), and so does a
// skip that runs out; a decoder's own failure is kept only if nothing failed before it.
TEST(FieldReader, StickyReadsFailAtTheEndAndKeepTheFirstError) {
  const std::string payload = "1\0abc"s;
  FieldReader reads(payload);
  FieldReader takes(payload);
  // Both readers move past "1", one by the checked skip and the other by the sticky pass, which
  // returns nothing and would report a failure through status().
  ASSERT_TRUE(reads.skip(1));
  takes.pass(1);
  std::string text;
  takes.take_string(text);
  EXPECT_EQ(text, "abc");
  // Brings the first reader to the same end position, so that its underflow error can serve as the
  // expected one.
  ASSERT_TRUE(reads.skip(1));
  const auto expected = reads.read_int();
  ASSERT_FALSE(expected);
  EXPECT_EQ(takes.take_int(), 0);
  EXPECT_EQ(takes.status().error(), expected.error());
  // The reader has already failed, so this later error is dropped and the underflow stays the
  // reported cause.
  takes.fail(Error(ErrorKind::Decode, "a decoder's own check"));
  EXPECT_EQ(takes.status().error(), expected.error());

  FieldReader passes(payload);
  // Two fields are there, so passing three runs out.
  passes.pass(3);
  ASSERT_FALSE(passes.status());
  EXPECT_NE(passes.status().error().message().find("underflow"), std::string::npos);
  FieldReader own(payload);
  own.fail(Error(ErrorKind::Decode, "bad count"));
  EXPECT_EQ(own.status().error().message(), "bad count");
  // Field "1" is still unread, but after fail() the sticky read returns an empty field, just as it
  // would after an error of its own.
  EXPECT_EQ(own.take_field(), "");
  EXPECT_EQ(own.status().error().message(), "bad count");
}

}  // namespace
}  // namespace tws
