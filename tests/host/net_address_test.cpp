// The network --port values: what is taken and what is refused, with the reason.
#include <gtest/gtest.h>

#include "platform/host/link/net/net_address.h"

namespace com1vask::host {
namespace {

struct AddressCase {
  const char* name;
  const char* port;
  // Compared in accepted rows; a refused row names a scheme too, but the test returns before
  // reading it.
  NetScheme scheme;
  const char* host;     // null: refused
  const char* service;  // or the words the refusal must contain
};

class NetAddressParse : public testing::TestWithParam<AddressCase> {};

TEST_P(NetAddressParse, TakesHostAndPortOrSaysWhy) {
  const AddressCase& c = GetParam();
  EXPECT_TRUE(is_net_port(c.port));
  const ParsedNetAddress got = parse_net_address(c.port);
  // Returning here keeps a refused row from dereferencing the empty got.address and from building
  // an address out of a null host.
  if (c.host == nullptr) {
    EXPECT_FALSE(got.address);
    EXPECT_NE(got.error.find(c.service), std::string::npos) << got.error;
    return;
  }
  ASSERT_TRUE(got.address) << got.error;
  EXPECT_EQ(*got.address, (NetAddress{c.scheme, c.host, c.service}));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, NetAddressParse,
    testing::Values(AddressCase{"Ipv4", "rfc2217://127.0.0.1:2217", NetScheme::rfc2217, "127.0.0.1", "2217"},
                    AddressCase{"Ipv6", "tcp://[::1]:7000", NetScheme::tcp, "::1", "7000"},
                    AddressCase{"Name", "rfc2217://lab-console.example:4001/", NetScheme::rfc2217,
                                "lab-console.example", "4001"},
                    AddressCase{"Service", "tcp://localhost:telnet", NetScheme::tcp, "localhost", "telnet"},
                    AddressCase{"NoPort", "tcp://127.0.0.1", NetScheme::tcp, nullptr, "HOST:PORT"},
                    AddressCase{"EmptyPort", "tcp://127.0.0.1:", NetScheme::tcp, nullptr, "HOST:PORT"},
                    AddressCase{"NoHost", "rfc2217://:2217", NetScheme::rfc2217, nullptr, "HOST:PORT"},
                    AddressCase{"PortZero", "tcp://h:0", NetScheme::tcp, nullptr, "1 to 65535"},
                    AddressCase{"PortTooBig", "tcp://h:65536", NetScheme::tcp, nullptr, "1 to 65535"},
                    AddressCase{"PortNegative", "tcp://h:-1", NetScheme::tcp, nullptr, "1 to 65535"},
                    AddressCase{"PortSigned", "rfc2217://h:+2217", NetScheme::rfc2217, nullptr, "1 to 65535"},
                    AddressCase{"PortHuge", "tcp://h:99999999999999999999", NetScheme::tcp, nullptr, "1 to 65535"},
                    AddressCase{"BareIpv6", "tcp://::1:7000", NetScheme::tcp, nullptr, "brackets"},
                    AddressCase{"UnclosedIpv6", "tcp://[::1:7000", NetScheme::tcp, nullptr, "]"},
                    AddressCase{"Path", "tcp://h:1/x", NetScheme::tcp, nullptr, "HOST:PORT"}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

TEST(NetAddress, OtherPortsAreNotNetworkPorts) {
  for (const char* port : {"loop", "pty:/tmp/x", "/dev/ttyUSB0", "rfc2217:/x", "TCP://h:1"})
    EXPECT_FALSE(is_net_port(port)) << port;
}

}  // namespace
}  // namespace com1vask::host
