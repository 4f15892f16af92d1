/*
 * Checks that FrameReader cuts a byte stream into the same payloads however the bytes arrive.
 * Bytes go in through feed(), or through room() followed by commit(), and next() hands out one
 * payload at a time. Its answer has two layers: an error when the stream is broken, and otherwise
 * either a payload or nothing until more bytes come. The later tests cover the length limit and
 * the "API" prefix that a server-side reader expects first.
 */
#include <gtest/gtest.h>
#include <tws/field_writer.h>
#include <tws/frame_reader.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace tws {
namespace {

// Takes frames until next() has none complete or reports an error; an error also fails the calling
// test. Each payload is copied into a string of its own, so the result does not depend on the
// reader's buffer.
std::vector<std::string> drain(FrameReader& r) {
  std::vector<std::string> out;
  while (true) {
    auto f = r.next();
    EXPECT_TRUE(f.has_value()) << f.error().message();
    if (!f || !*f) break;
    out.emplace_back(**f);
  }
  return out;
}

// The stream is 46 bytes long: payloads of 8, 0 and 26 bytes, each behind a 4-byte length.
std::string three_frames() {
  std::string s;
  append_frame(s, FieldWriter(9).add_int(1).add_int(101).payload());
  append_frame(s, "");  // an empty payload is a legal frame
  append_frame(s, FieldWriter(15).add_int(1).add("DU1234567,DU7654321,").payload());
  return s;
}

TEST(FrameReader, WholeStreamAtOnce) {
  FrameReader r;
  r.feed(three_frames());
  auto frames = drain(r);
  ASSERT_EQ(frames.size(), 3u);
  // The explicit length is needed because a string built from a bare literal would stop at the
  // first NUL.
  EXPECT_EQ(frames[0], std::string("9\0"
                                   "1\0"
                                   "101\0",
                                   8));
  EXPECT_EQ(frames[1], "");
  EXPECT_EQ(frames[2], std::string("15\0"
                                   "1\0"
                                   "DU1234567,DU7654321,\0",
                                   26));
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(FrameReader, EverySplitPointGivesTheSameFrames) {
  const std::string all = three_frames();
  FrameReader whole;
  whole.feed(all);
  const auto expected = drain(whole);
  // Both cuts run over 0 to 46, so they fall inside length prefixes too, and equal cuts or cuts at
  // the ends feed empty pieces.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    for (std::size_t j = i; j <= all.size(); ++j) {
      FrameReader r;
      std::vector<std::string> got;
      for (auto piece : {std::string_view(all).substr(0, i), std::string_view(all).substr(i, j - i),
                         std::string_view(all).substr(j)}) {
        r.feed(piece);
        for (auto& f : drain(r)) got.push_back(f);
      }
      ASSERT_EQ(got, expected) << "split at " << i << "," << j;
      EXPECT_EQ(r.buffered(), 0u);
    }
  }
}

TEST(FrameReader, ByteByByteKeepsPartialTail) {
  const std::string all = three_frames();
  FrameReader r;
  std::vector<std::string> got;
  for (char c : all) {
    // The view covers only the loop variable, which the next round overwrites, so feed() has to
    // keep the byte itself.
    r.feed(std::string_view(&c, 1));
    for (auto& f : drain(r)) got.push_back(f);
  }
  EXPECT_EQ(got.size(), 3u);
}

// Reads straight into the reader's room, as the client's socket loop does: pieces of every
// size, each written into room() and committed, give the frames a single feed gives, also when
// a frame is larger than the room asked for (the buffer grows under a partial frame) and when
// a read fills less than the room.
TEST(FrameReader, ReadsIntoItsRoomGiveTheSameFrames) {
  std::string all = three_frames();
  append_frame(all, std::string(5000, 'x'));  // larger than any room asked for below
  all += three_frames();
  FrameReader whole;
  whole.feed(all);
  const auto expected = drain(whole);
  ASSERT_EQ(expected.size(), 7u);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, all.size()}) {
    FrameReader r;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < all.size();) {
      // Room is asked for anew each round, since the buffer may have grown or moved; the span may
      // also be larger than the 64 bytes requested.
      const std::span<char> room = r.room(64);
      ASSERT_GE(room.size(), 64u);
      const std::size_t n = std::min({piece, room.size(), all.size() - at});
      std::copy_n(all.data() + at, n, room.data());
      // Only the bytes really written are committed; the rest of the room holds no stream data.
      r.commit(n);
      at += n;
      for (auto& f : drain(r)) got.push_back(f);
    }
    EXPECT_EQ(got, expected) << "pieces of " << piece;
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(FrameReader, PartialFrameWaits) {
  FrameReader r;
  // The literal is split because "\x05ab" would be read as one hex escape.
  r.feed(
      std::string("\0\0\0\x05"
                  "ab",
                  6));
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_FALSE(*f);
  // The 4 length bytes stay buffered with the 2 payload bytes until the frame is complete.
  EXPECT_EQ(r.buffered(), 6u);
  r.feed("cde");
  f = r.next();
  ASSERT_TRUE(f && *f);
  EXPECT_EQ(**f, "abcde");
}

TEST(FrameReader, MaximumLengthIsAccepted) {
  FrameReader r;
  // 0x00FFFFFF is 16777215, the largest length accepted; one more is the error tested next.
  r.feed(std::string("\x00\xFF\xFF\xFF", 4));
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_FALSE(*f);  // waits for 16 MiB - 1 bytes; not an error
}

TEST(FrameReader, OversizeFrameIsAnErrorAndSticks) {
  FrameReader r;
  r.feed(
      std::string("\x01\x00\x00\x00"
                  "abc",
                  7));
  auto f = r.next();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), ErrorKind::Protocol);
  EXPECT_NE(f.error().message().find("16777216"), std::string::npos) << f.error().message();
  EXPECT_TRUE(r.failed());
  // Even a well-formed frame is not delivered after the error, because the reader no longer knows
  // where a frame starts.
  r.feed(FieldWriter(9).add_int(1).frame());
  EXPECT_FALSE(r.next());
}

TEST(FrameReader, OversizeAfterGoodFrames) {
  FrameReader r;
  std::string s = FieldWriter(9).add_int(1).add_int(7).frame();
  // Read as a signed number this length would be -1, so it also checks that a huge length is not
  // taken for a small one. The good frame before it is still handed out first.
  s += std::string("\xFF\xFF\xFF\xFF", 4);
  r.feed(s);
  auto f = r.next();
  ASSERT_TRUE(f && *f);
  EXPECT_FALSE(r.next());
}

TEST(FrameReader, ServerReaderExpectsApiPrefix) {
  const std::string hs = encode_handshake();
  for (std::size_t split = 0; split <= hs.size(); ++split) {
    FrameReader r = FrameReader::for_server();
    r.feed(std::string_view(hs).substr(0, split));
    auto f = r.next();
    ASSERT_TRUE(f) << split;
    if (split < hs.size()) {
      EXPECT_FALSE(*f);
    }
    r.feed(std::string_view(hs).substr(split));
    // When the whole handshake came in the first feed, f already holds the frame, and another
    // next() would replace it with nothing.
    if (split < hs.size()) f = r.next();
    ASSERT_TRUE(f && *f) << split;
    EXPECT_EQ(**f, "v100..176");
  }
  FrameReader bad = FrameReader::for_server();
  bad.feed("GET / HTTP/1.1\r\n");
  EXPECT_FALSE(bad.next());
}

}  // namespace
}  // namespace tws
