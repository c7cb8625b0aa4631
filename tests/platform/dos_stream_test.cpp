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

}  // namespace
}  // namespace com1vask::platform
