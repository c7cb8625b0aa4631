#include <gtest/gtest.h>

#include <string>

#include "platform/host/rate_map.h"

namespace com1vask::host {
namespace {

// The program's speed table: divisor 3 << Speed, as its F5 key cycles it.
constexpr std::uint32_t kDivisors[] = {3, 6, 12, 24, 48, 96, 192, 384};

TEST(RateMap, RealRatesForEachWayOfSettingTheBase) {
  struct Case {
    const char* option;  // "--baud-base" or "--38400-is"
    const char* value;
    std::uint32_t rates[8];  // for the divisors above
  };
  const Case cases[] = {
      {"--baud-base", "115200", {38400, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      {"--baud-base", "345600", {115200, 57600, 28800, 14400, 7200, 3600, 1800, 900}},
      {"--38400-is", "115200", {115200, 57600, 28800, 14400, 7200, 3600, 1800, 900}},
      {"--38400-is", "57600", {57600, 28800, 14400, 7200, 3600, 1800, 900, 450}},
      {"--38400-is", "921600", {921600, 460800, 230400, 115200, 57600, 28800, 14400, 7200}},
      {"--38400-is", "3000000", {3000000, 1500000, 750000, 375000, 187500, 93750, 46875, 23437}},
      {"--38400-is", "38400", {38400, 19200, 9600, 4800, 2400, 1200, 600, 300}},
  };
  for (const Case& c : cases) {
    std::uint32_t base = kPcBaudBase;
    const std::string error = std::string(c.option) == "--baud-base" ? parse_baud_base(c.value, base)
                                                                     : parse_38400_is(c.value, base);
    ASSERT_EQ(error, "") << c.option << " " << c.value;
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(real_rate(base, kDivisors[i]), c.rates[i]) << c.option << " " << c.value << " divisor " << kDivisors[i];
  }
}

TEST(RateMap, TopSpeedsCommonDevicesUseAreAllReachable) {
  for (std::uint32_t want : {57600u, 115200u, 230400u, 460800u, 921600u, 3000000u}) {
    std::uint32_t base = 0;
    ASSERT_EQ(parse_38400_is(std::to_string(want), base), "") << want;
    EXPECT_EQ(real_rate(base, 3), want);
  }
}

TEST(RateMap, DivisorZeroActsAs65536AndOneIsTheBase) {
  EXPECT_EQ(real_rate(115200, 1), 115200u);
  EXPECT_EQ(real_rate(115200, 0), 1u);
  EXPECT_EQ(real_rate(12000000, 0), 183u);
}

TEST(RateMap, BadValuesAreRefusedAndLeaveTheBase) {
  struct Case {
    bool baud_base;  // else --38400-is
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {true, "", "--baud-base : not a rate in bit/s from 1200 to 12000000"},
      {true, "fast", "--baud-base fast: not a rate in bit/s from 1200 to 12000000"},
      {true, "-115200", "--baud-base -115200: not a rate in bit/s from 1200 to 12000000"},
      {true, "115200x", "--baud-base 115200x: not a rate in bit/s from 1200 to 12000000"},
      {true, "1199", "--baud-base 1199: not a rate in bit/s from 1200 to 12000000"},
      {true, "12000001", "--baud-base 12000001: not a rate in bit/s from 1200 to 12000000"},
      {true, "99999999999999999999", "--baud-base 99999999999999999999: not a rate in bit/s from 1200 to 12000000"},
      {false, "0", "--38400-is 0: not a rate in bit/s from 400 to 4000000"},
      {false, "4000001", "--38400-is 4000001: not a rate in bit/s from 400 to 4000000"},
      {false, " 9600", "--38400-is  9600: not a rate in bit/s from 400 to 4000000"},
  };
  for (const Case& c : cases) {
    std::uint32_t base = 4242;
    const std::string error = c.baud_base ? parse_baud_base(c.value, base) : parse_38400_is(c.value, base);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(base, 4242u) << c.value;
  }
  std::uint32_t base = 0;
  EXPECT_EQ(parse_baud_base("1200", base), "");
  EXPECT_EQ(base, 1200u);
  EXPECT_EQ(parse_38400_is("4000000", base), "");
  EXPECT_EQ(base, 12000000u);
}

TEST(RateMap, HelpLinesFitTheHelpScreen) {
  const std::string help = rate_options_help();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  int lines = 0;
  for (std::size_t from = 0; from < help.size(); ++lines) {
    const std::size_t end = help.find('\n', from);
    EXPECT_LE(end - from, 79u) << help.substr(from, end - from);
    from = end + 1;
  }
  EXPECT_EQ(lines, 5);
  for (const char* word : {"--baud-base", "--38400-is", "115200", "3000000"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace com1vask::host
