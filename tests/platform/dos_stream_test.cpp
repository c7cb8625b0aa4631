// The DOS streams' buffering as the log writes it, byte by byte and in longer writes: what
// reaches the sink, block by block, in text and binary mode, and after a failed write.
#include "platform/dos_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace com1vask::platform {
namespace {

// Each write the stream makes, kept apart; refuses writes once `room` is used up.
struct Sink final : ByteSink {
  explicit Sink(std::vector<std::string>& writes, std::size_t room = 1 << 20) : writes_(writes), room_(room) {}
  bool write(std::string_view bytes) override {
    if (bytes.size() > room_) return false;
    room_ -= bytes.size();
    writes_.emplace_back(bytes);
    return true;
  }
  bool close() override { return true; }
  std::vector<std::string>& writes_;
  std::size_t room_;
};

// What a text stream stores for `in`: each "\n" as CR LF.
std::string text_form(std::string_view in) {
  std::string out;
  for (char c : in) out += text_mode(c);
  return out;
}

TEST(DosStream, WholeBlocksGoOutAndCrLfMaySpanThem) {
  // The '\r' of a "\n" is the last byte of a block and its '\n' the first of the next; and
  // the same input written a byte at a time, in pieces and at once gives the same blocks.
  std::string input = std::string(511, 'a') + "\n" + std::string(700, 'b') + "\n\n" + std::string(400, 'c');
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{511}, input.size()}) {
    for (bool text : {true, false}) {
      std::vector<std::string> writes;
      DosStream s(std::make_unique<Sink>(writes), false, text);
      for (std::size_t at = 0; at < input.size(); at += piece)
        ASSERT_TRUE(s.write(std::string_view(input).substr(at, piece)));
      const std::string stored = text ? text_form(input) : input;
      ASSERT_EQ(writes.size(), stored.size() / DosStream::block) << "piece " << piece;
      for (const std::string& w : writes) EXPECT_EQ(w.size(), DosStream::block);
      EXPECT_EQ(writes[0].back(), text ? '\r' : '\n');
      EXPECT_EQ(s.buffered(), stored.size() % DosStream::block);
      ASSERT_TRUE(s.close());
      std::string all;
      for (const std::string& w : writes) all += w;
      EXPECT_EQ(all, stored) << "piece " << piece << (text ? " text" : " binary");
    }
  }
}

TEST(DosStream, AFailedBlockDropsWhatWasBufferedAndEveryLaterWriteFails) {
  std::vector<std::string> writes;
  DosStream s(std::make_unique<Sink>(writes, 600), false, true);
  EXPECT_TRUE(s.write(std::string(600, 'x')));  // the first block fits
  EXPECT_FALSE(s.write(std::string(500, 'y')));  // the second does not
  EXPECT_TRUE(s.error());
  EXPECT_EQ(s.buffered(), 0u);
  EXPECT_FALSE(s.write("z"));
  EXPECT_FALSE(s.flush());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], std::string(512, 'x'));
}

// The log's writes, one byte at a time with the time: a file's bytes go out in whole blocks
// and once the oldest has waited max_age; "\n" is CR LF in text mode; the printer device goes
// out at each line end; a stream whose write failed takes no more.
TEST(DosStream, TimedBytesGoOutByBlockAndByAge) {
  constexpr Nanos age = DosStream::max_age;
  std::vector<std::string> writes;
  DosStream file(std::make_unique<Sink>(writes, 4 + 2 * DosStream::block - 1), false, true);
  EXPECT_TRUE(file.write("a", 1000));
  EXPECT_TRUE(file.write("\n", 1000 + age - 1));
  EXPECT_EQ(file.flush_due(), 1000 + age);
  EXPECT_TRUE(writes.empty()) << "out before the oldest byte's age";
  EXPECT_TRUE(file.write("b", 1000 + age));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "a\r\nb");
  EXPECT_EQ(file.flush_due(), never);
  // A block of single bytes, the "\n" as its last two, goes out as the block fills.
  for (int i = 0; i < 510; ++i) ASSERT_TRUE(file.write("c", 2 * age));
  EXPECT_TRUE(file.write("\n", 2 * age));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], std::string(510, 'c') + "\r\n");
  EXPECT_EQ(file.buffered(), 0u);
  for (int i = 0; i < 511; ++i) ASSERT_TRUE(file.write("d", 3 * age));
  EXPECT_FALSE(file.write("e", 3 * age)) << "the sink's room ends inside this block";
  EXPECT_TRUE(file.error());
  EXPECT_FALSE(file.write("f", 3 * age));
  EXPECT_EQ(writes.size(), 2u);

  std::vector<std::string> printed;
  DosStream printer(std::make_unique<Sink>(printed), true, true);
  EXPECT_TRUE(printer.write("x", 0));
  EXPECT_TRUE(printer.write("y", 2 * age));
  EXPECT_TRUE(printed.empty()) << "the printer device waits for its line end, not an age";
  EXPECT_TRUE(printer.write("\n", 2 * age));
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "xy\r\n");

  std::vector<std::string> raw;
  DosStream binary(std::make_unique<Sink>(raw), false, false);
  EXPECT_TRUE(binary.write("\n", 0));
  EXPECT_TRUE(binary.write("g", age));
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], "\ng");
}

}  // namespace
}  // namespace com1vask::platform
