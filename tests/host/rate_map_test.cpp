/*
 * Checks how the --baud-base and --38400-is values fill a RateTable, and which real rate the table
 * then gives for a UART divisor. A rate is the base divided by the divisor, except that a remapped
 * rate replaces the result for divisor 3. Both parsers change one part of the same table and
 * return an empty string on success, so they can be applied in turn in either order. On a bad
 * value they return the message and leave the table as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/link/rate_map.h"

namespace com1vask::host {
namespace {

// The program's speed table: divisor 3 << Speed, as its F5 key cycles it.
constexpr std::uint32_t kDivisors[] = {3, 6, 12, 24, 48, 96, 192, 384};

// A base of 345600 gives 345600 / 3 = 115200 at the top and 345600 / 384 = 900 at the bottom, so
// every speed moves. --38400-is moves divisor 3 alone. With both, a base of 230400 gives 230400 /
// 6 = 38400 for the second speed, while the first is the remapped 921600.
TEST(RateMap, RealRatesForEachWayOfSettingTheTable) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> options;  // in the order given
    std::uint32_t rates[8];  // for the divisors above
  };
  const Case cases[] = {
      {{}, {38400, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      {{{"--baud-base", "115200"}}, {38400, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      {{{"--baud-base", "345600"}}, {115200, 57600, 28800, 14400, 7200, 3600, 1800, 900}},
      // Only the top speed moves; 19200 .. 300 stay reachable.
      {{{"--38400-is", "115200"}}, {115200, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      {{{"--38400-is", "57600"}}, {57600, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      {{{"--38400-is", "921600"}}, {921600, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      {{{"--38400-is", "3000000"}}, {3000000, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      {{{"--38400-is", "38400"}}, {38400, 19200, 9600, 4800, 2400, 1200, 600, 300}},
      // Together, in either order: divisor 3 is the remapped rate, the rest follow the base.
      {{{"--38400-is", "921600"}, {"--baud-base", "230400"}}, {921600, 38400, 19200, 9600, 4800, 2400, 1200, 600}},
      {{{"--baud-base", "230400"}, {"--38400-is", "921600"}}, {921600, 38400, 19200, 9600, 4800, 2400, 1200, 600}},
  };
  for (const Case& c : cases) {
    // A new table for each case: its defaults are the base 115200 and no remapping, as the first
    // row shows.
    machine::RateTable table;
    std::string shown;
    for (const auto& [option, value] : c.options) {
      shown += std::string(option) + " " + value + " ";
      const std::string error = std::string(option) == "--baud-base" ? parse_baud_base(value, table)
                                                                     : parse_38400_is(value, table);
      ASSERT_EQ(error, "") << shown;
    }
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(table.rate(kDivisors[i]), c.rates[i]) << shown << "divisor " << kDivisors[i];
  }
}

TEST(RateMap, TopSpeedsCommonDevicesUseAreAllReachable) {
  for (std::uint32_t want : {57600u, 115200u, 230400u, 460800u, 921600u, 3000000u}) {
    machine::RateTable table;
    ASSERT_EQ(parse_38400_is(std::to_string(want), table), "") << want;
    EXPECT_EQ(table.rate(3), want);
  }
}

// A divisor of 0 means 65536, and the division drops the fraction: 12000000 / 65536 is 183.1, so
// 183, and 115200 / 65536 gives 1. A remapped top speed does not reach this divisor.
TEST(RateMap, DivisorZeroActsAs65536AndOneIsTheBase) {
  EXPECT_EQ(machine::RateTable(115200).rate(1), 115200u);
  EXPECT_EQ(machine::RateTable(115200).rate(0), 1u);
  EXPECT_EQ(machine::RateTable(12000000).rate(0), 183u);
  EXPECT_EQ(machine::RateTable(115200, 921600).rate(0), 1u);
}

TEST(RateMap, BadValuesAreRefusedAndLeaveTheBase) {
  struct Case {
    bool baud_base;  // else --38400-is
    const char* value;
    const char* error;
  };
  // The whole text must be digits: a sign, a leading space or a trailing letter is refused, not
  // skipped. The twenty nines exceed 64 bits and must be refused too, not wrapped into the range.
  // The limits of --38400-is are those of the base divided by 3: 1200 / 3 = 400 and 36000000 / 3 =
  // 12000000.
  const Case cases[] = {
      {true, "", "--baud-base : not a rate in bit/s from 1200 to 36000000"},
      {true, "fast", "--baud-base fast: not a rate in bit/s from 1200 to 36000000"},
      {true, "-115200", "--baud-base -115200: not a rate in bit/s from 1200 to 36000000"},
      {true, "115200x", "--baud-base 115200x: not a rate in bit/s from 1200 to 36000000"},
      {true, "1199", "--baud-base 1199: not a rate in bit/s from 1200 to 36000000"},
      {true, "36000001", "--baud-base 36000001: not a rate in bit/s from 1200 to 36000000"},
      {true, "99999999999999999999", "--baud-base 99999999999999999999: not a rate in bit/s from 1200 to 36000000"},
      {false, "0", "--38400-is 0: not a rate in bit/s from 400 to 12000000"},
      {false, "12000001", "--38400-is 12000001: not a rate in bit/s from 400 to 12000000"},
      {false, " 9600", "--38400-is  9600: not a rate in bit/s from 400 to 12000000"},
  };
  for (const Case& c : cases) {
    // Neither value is a default, so a parser that reset the table on failure would be noticed as
    // well as one that stored the bad value.
    machine::RateTable table(4242, 4343);
    const std::string error = c.baud_base ? parse_baud_base(c.value, table) : parse_38400_is(c.value, table);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(table, machine::RateTable(4242, 4343)) << c.value;
  }
  // The limits themselves are accepted, and the second option keeps the base set by the first.
  machine::RateTable table;
  EXPECT_EQ(parse_baud_base("1200", table), "");
  EXPECT_EQ(parse_38400_is("12000000", table), "");
  EXPECT_EQ(table, machine::RateTable(1200, 12000000));
}

TEST(RateMap, HelpLinesFitTheHelpScreen) {
  const std::string help = rate_options_help();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  int lines = 0;
  for (std::size_t from = 0; from < help.size(); ++lines) {
    const std::size_t end = help.find('\n', from);
    // The width leaves out the newline, so 79 characters fit a screen of 80 columns.
    EXPECT_LE(end - from, 79u) << help.substr(from, end - from);
    from = end + 1;
  }
  EXPECT_EQ(lines, 5);
  // The range is the one the options check.
  const std::string range = std::to_string(kMin38400Is) + " ... " + std::to_string(kMax38400Is);
  for (std::string word : {std::string("--baud-base"), std::string("--38400-is"), std::string("--baud RATE"), std::string("115200"), range})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace com1vask::host
