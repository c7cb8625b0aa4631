// The notices the user reads: gathered within bounds while nobody shows them, and on the
// message line each long enough to be read.
#include "platform/host/terminal/notice_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/text/notice_text.h"

namespace com1vask::host {
namespace {

constexpr platform::Nanos kMs = 1'000'000;

TEST(NoticeText, KeepsABoundedNumberAndCountsTheRest) {
  NoticeText notices;
  for (int i = 0; i < 100'000; ++i) notices.add("socket: client " + std::to_string(i) + " connected");
  const std::string text = notices.take();
  EXPECT_LT(text.size(), NoticeText::kMaxTexts * 40);
  EXPECT_TRUE(text.starts_with("socket: client 0 connected; socket: client 1 connected")) << text;
  EXPECT_TRUE(text.ends_with("; and " + std::to_string(100'000 - NoticeText::kMaxTexts) + " more")) << text;
  EXPECT_EQ(notices.take(), "");
  notices.add(std::string(1000, 'x') + "\xC3\xA9");
  EXPECT_EQ(notices.take().size(), NoticeText::kMaxLength);
}

TEST(NoticeLine, EachNoticeStaysItsTimeAndABurstIsJoined) {
  NoticeLine line;
  line.add("LOG.LOG was removed while open; it is made again and written on");
  EXPECT_EQ(line.due(0, 78), "LOG.LOG was removed while open; it is made again and written on");
  line.add("capture wire.cap was removed while open; it is made again and written on");
  EXPECT_EQ(line.next_due(), NoticeLine::kHold);
  EXPECT_EQ(line.due(5 * kMs, 78), "") << "the first was replaced within 5 ms";
  // Drawn again while its time lasts (a stream scrolls it away), then the next.
  EXPECT_EQ(line.due(NoticeLine::kRedraw, 78), "LOG.LOG was removed while open; it is made again and written on");
  EXPECT_EQ(line.due(NoticeLine::kRedraw + 1, 78), "");
  EXPECT_EQ(line.due(NoticeLine::kHold, 78),
            "capture wire.cap was removed while open; it is made again and written on");
  EXPECT_EQ(line.next_due(), -1);
  // Three short ones at once: one line.
  for (const char* t : {"socket: client 1 connected", "socket: client 2 connected", "a"}) line.add(t);
  EXPECT_EQ(line.due(3 * NoticeLine::kHold, 78), "socket: client 1 connected; socket: client 2 connected; a");
  // More than wait: the rest counted; what does not fit waits its turn, cut only when alone.
  for (int i = 0; i < 100; ++i) line.add("notice number " + std::to_string(i));
  std::string all;
  for (platform::Nanos t = 5 * NoticeLine::kHold; line.next_due() >= 0; t += NoticeLine::kHold) {
    const std::string shown = line.due(t, 40);
    EXPECT_LE(shown.size(), 40u);
    all += shown + "|";
  }
  EXPECT_EQ(all.find("notice number 0"), 0u) << all;
  EXPECT_NE(all.find("notice number 15"), std::string::npos) << all;
  EXPECT_NE(all.find("and 84 more"), std::string::npos) << all;
  line.add(std::string(100, 'y'));
  EXPECT_EQ(line.due(100 * NoticeLine::kHold, 40), std::string(37, 'y') + "...");
}

}  // namespace
}  // namespace com1vask::host
