/*
 * Pins the text that goes on the wire: the handshake, the length-prefixed frame, each kind of
 * field and the two ways of writing a double. Expected bytes are literals with the s suffix, so
 * the NULs inside them take part in the comparison. The last two tests go the other way, reading
 * formatted doubles back and parsing version ranges.
 */
#include <gtest/gtest.h>
#include <tws/field_reader.h>
#include <tws/field_writer.h>

#include <string>

#include "print_expected.h"

using namespace std::string_literals;

namespace tws {
namespace {

TEST(FieldWriter, HandshakeBytesOfTheReference) {
  // 41 50 49 00 00 00 00 09 "v100..176"
  EXPECT_EQ(encode_handshake(), "API\0\0\0\0\x09v100..176"s);
  // The options follow the range after one space and count in the length: 9 + 1 + 8 = 18, or 0x12.
  EXPECT_EQ(encode_handshake(100, 176, "+PACEAPI"), "API\0\0\0\0\x12v100..176 +PACEAPI"s);
}

TEST(FieldWriter, StartApiFrame) {
  // 00 00 00 0b 37 31 00 32 00 32 30 30 31 00 00
  FieldWriter w(out::kStartApi);
  w.add_int(2).add_int(2001).add_unset();
  // The literal is cut after each NUL because "\02" in one piece would be a single octal escape.
  EXPECT_EQ(w.frame(),
            "\0\0\0\x0b"
            "71\0"
            "2\0"
            "2001\0"
            "\0"s);
  // The message number given to the constructor counts as a field.
  EXPECT_EQ(w.field_count(), 4u);
}

TEST(FieldWriter, FieldKinds) {
  FieldWriter w;
  w.add("SMART")
      .add_int(-1)
      .add_bool(true)
      .add_bool(false)
      .add_double(100.5)
      .add_double(0)
      .add_double(-3.25)
      .add_max_double()
      .add_optional_double(std::nullopt)
      .add_optional_int(std::nullopt)
      .add_optional_int(7)
      .add(std::string("a\0b", 3));
  // The NUL inside the last string is dropped, as it would end the field early. An unset optional
  // still writes its terminator, so later fields keep their place.
  EXPECT_EQ(w.payload(),
            "SMART\0"
            "-1\0"
            "1\0"
            "0\0"
            "100.5\0"
            "0\0"
            "-3.25\0"
            "1.7976931348623157E308\0"
            "\0"
            "\0"
            "7\0"
            "ab\0"s);
}

TEST(FieldWriter, PlainDoublesHaveNoExponent) {
  EXPECT_EQ(format_double(1.5e7), "15000000");
  EXPECT_EQ(format_double(1e-4), "0.0001");
  EXPECT_EQ(format_double(0.1), "0.1");
  EXPECT_EQ(format_double(-0.0), "0");
  EXPECT_EQ(format_double(145.5), "145.5");
}

TEST(FieldWriter, JavaDoubles) {
  EXPECT_EQ(format_java_double(0.0), "0.0");
  EXPECT_EQ(format_java_double(150.25), "150.25");
  EXPECT_EQ(format_java_double(100), "100.0");
  // Plain notation covers 0.001 up to, but not including, 1e7; outside that range the exponent
  // form is used.
  EXPECT_EQ(format_java_double(1.5e7), "1.5E7");
  EXPECT_EQ(format_java_double(1e-4), "1.0E-4");
  EXPECT_EQ(format_java_double(1.7976931348623157E308), "1.7976931348623157E308");
  EXPECT_EQ(format_java_double(-2.5e-10), "-2.5E-10");
  EXPECT_EQ(format_java_double(9999999.0), "9999999.0");
  EXPECT_EQ(format_java_double(0.001), "0.001");
}

TEST(FieldWriter, RoundTripThroughReader) {
  for (double v : {0.0, 1.0, -1.0, 0.1, 1e-9, 123456789.123, 1.5e7, 2.2250738585072014e-308,
                   1.7976931348623157E308}) {
    for (auto text : {format_double(v), format_java_double(v)}) {
      std::string p = text + '\0';
      FieldReader r(p);
      EXPECT_EQ(r.read_double(), v) << text;
    }
  }
}

TEST(FieldWriter, VersionRangeParse) {
  auto r = parse_version_range("v100..176");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->min_version, 100);
  EXPECT_EQ(r->max_version, 176);
  EXPECT_EQ(r->options, "");
  r = parse_version_range("v100..193 +PACEAPI");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->max_version, 193);
  EXPECT_EQ(r->options, "+PACEAPI");
  EXPECT_FALSE(parse_version_range("100..176"));
  // A range whose minimum exceeds its maximum is refused, not swapped.
  EXPECT_FALSE(parse_version_range("v176..100"));
  EXPECT_FALSE(parse_version_range("vx..y"));
}

}  // namespace
}  // namespace tws
