/*
 * Drives PacketChannel over an in-memory byte stream, with packets built by hand, and checks how
 * it joins, refuses, numbers and splits messages. Reads are judged by the payload, by lost() and
 * by the captured log lines, writes by the exact bytes sent.
 */
#include "platform/mysql/codec.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/mysql/protocol.h"
#include "testing/capture_logger.h"
#include "testing/mysql_byte_stream.h"

namespace quorvane::platform::mysql {
namespace {

using testing::CaptureLogger;
using testing::MySqlByteStream;

// One packet: the payload's length in three bytes, lowest first, then the sequence number. A
// payload of 101 bytes gets the length bytes 65 00 00 in hex. Longer payloads than 0xffffff do not
// fit the length and must be split by the caller.
std::string Packet(uint8_t seq, const std::string& payload) {
  std::string p;
  p += static_cast<char>(payload.size() & 0xff);
  p += static_cast<char>((payload.size() >> 8) & 0xff);
  p += static_cast<char>((payload.size() >> 16) & 0xff);
  p += static_cast<char>(seq);
  return p + payload;
}

// A message of 0xffffff bytes or more goes on in a further packet, up to
// the 16 MiB limit.
TEST(PacketChannel, ContinuedMessagesAreJoinedUpToTheLimit) {
  const std::string full(kMaxPacketPayload, 'a');
  struct Case {
    std::string name;
    std::string tail;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"exactly one packet's worth", "", true},
      {"exactly the limit", "z", true},
      {"one byte over the limit", "zz", false},
  };
  // The first packet is full, so the message runs on into the second, even when that one is empty.
  // "next" carries number 2 and shows that reading stopped at the right byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent;
    // Small reads: every header and payload arrives in pieces.
    MySqlByteStream stream(Packet(0, full) + Packet(1, c.tail) + Packet(2, "next"), &sent, 4093);
    CaptureLogger log;
    PacketChannel channel(stream, log);
    std::string got;
    ASSERT_EQ(channel.Read(&got).ok(), c.ok);
    // Refusing a message that is too long is no failure of the stream.
    EXPECT_FALSE(channel.lost());
    if (!c.ok) continue;
    EXPECT_EQ(got.size(), full.size() + c.tail.size());
    // The last byte of the first packet and the tail, to show that they meet without a header left
    // between them.
    EXPECT_EQ(got.substr(full.size() - 1), "a" + c.tail);
    ASSERT_TRUE(channel.Read(&got).ok());
    EXPECT_EQ(got, "next");
  }
}

TEST(PacketChannel, FailuresAreCleanAndOnlyALostStreamIsLogged) {
  struct Case {
    std::string name;
    std::string bytes;
    size_t limit;
    bool lost;
  };
  // The strings holding zero bytes are given their length, 7 being 4 header bytes and "abc", or
  // they would end at the first zero. "abc" is a literal of its own because its letters would
  // otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"over the limit", Packet(0, std::string(101, 'x')), 100, false},
      // Claims 16 MiB, sends three bytes: fails without holding 16 MiB.
      {"claimed length never sent",
       std::string("\xff\xff\xff\x00"
                   "abc",
                   7),
       kMaxMessage, true},
      {"out of sequence", Packet(1, "x"), kMaxMessage, false},
      {"header cut short", std::string("\x05\x00", 2), kMaxMessage, true},
      {"nothing at all", "", kMaxMessage, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent;
    MySqlByteStream stream(c.bytes, &sent);
    CaptureLogger log;
    PacketChannel channel(stream, log, c.limit);
    std::string got;
    EXPECT_FALSE(channel.Read(&got).ok());
    EXPECT_EQ(channel.lost(), c.lost);
    if (c.lost) {
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{"[mysql] connection broken while reading the server's "
                                         "reply: the server closed the connection"});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    // The bound is 1 MiB, far below the claimed 0xffffff bytes, so storage reserved from the
    // header alone would show here.
    EXPECT_LT(got.capacity(), size_t{1} << 20);
  }
}

TEST(PacketChannel, WritesNumberPacketsAndEndAFullOneWithAnEmptyPacket) {
  std::string sent;
  MySqlByteStream stream(Packet(0, "greeting"), &sent);
  CaptureLogger log;
  PacketChannel channel(stream, log);
  std::string got;
  ASSERT_TRUE(channel.Read(&got).ok());
  ASSERT_TRUE(channel.Write("login").ok());  // goes on from the server's number
  channel.StartCommand();
  std::string full(kMaxPacketPayload, 'q');
  ASSERT_TRUE(channel.Write(full).ok());
  // The greeting had number 0, so the login takes 1; StartCommand then restarts at 0. A full
  // packet promises another, hence the empty one that ends the message.
  EXPECT_EQ(sent, Packet(1, "login") + Packet(0, full) + Packet(1, ""));
}

}  // namespace
}  // namespace quorvane::platform::mysql
