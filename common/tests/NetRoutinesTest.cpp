/*
 * Checks the network helpers. A table of texts fixes which ones IsIPv4Address accepts as dotted
 * quads. Further tests fix name lookup for loopback in both directions, the empty text returned
 * for anything unresolvable, and ShortHostName's cut at the first dot. The lookup tests go through
 * the machine's own resolver.
 */
#include "common/NetRoutines.h"

#include <gtest/gtest.h>

namespace vl {
namespace {

struct IpCase {
    const char* text;
    bool expected;
};

class IsIPv4AddressTest : public ::testing::TestWithParam<IpCase> {};

TEST_P(IsIPv4AddressTest, Cases) {
    EXPECT_EQ(IsIPv4Address(GetParam().text), GetParam().expected) << GetParam().text;
}

// Accepted means exactly four dot-separated decimal fields, each 0 to 255, with leading zeros
// allowed. Refused are a wrong field count, an empty field, a sign, surrounding spaces, letters,
// and fields too large for 32 or 64 bits, so 4294967297 cannot wrap round to 1.
INSTANTIATE_TEST_SUITE_P(Cases, IsIPv4AddressTest,
                         ::testing::Values(IpCase{"192.168.1.5", true}, IpCase{"0.0.0.0", true},
                                           IpCase{"255.255.0.255", true},
                                           IpCase{"010.001.000.009", true},
                                           IpCase{"192.168.1", false}, IpCase{"1.2.3.4.5", false},
                                           IpCase{"256.1.1.1", false}, IpCase{"1.1.1.256", false},
                                           IpCase{"1.1.1.", false}, IpCase{"1..1.1", false},
                                           IpCase{".1.1.1", false}, IpCase{"1.1.1.a", false},
                                           IpCase{"1.1.1.1 ", false}, IpCase{" 1.1.1.1", false},
                                           IpCase{"-1.1.1.1", false}, IpCase{"+1.1.1.1", false},
                                           IpCase{"", false}, IpCase{"1.1.1.4294967297", false},
                                           IpCase{"99999999999999999999.1.1.1", false}));

TEST(HostLookupTest, LoopbackResolvesBothWays) {
    EXPECT_EQ(GetIPByHostName("localhost"), "127.0.0.1");
    EXPECT_EQ(GetHostNameByIP("127.0.0.1"), "localhost");
}

// Failure is reported as an empty string, not an exception. The .invalid top-level name is
// reserved, so it never resolves.
TEST(HostLookupTest, UnresolvableGivesEmptyText) {
    EXPECT_EQ(GetIPByHostName(""), "");
    EXPECT_EQ(GetIPByHostName("no-such-host.invalid"), "");
    EXPECT_EQ(GetHostNameByIP("not an address"), "");
}

// A name without a dot comes back whole, and the empty name stays empty.
TEST(HostLookupTest, ShortHostNameCutsAtTheFirstDot) {
    EXPECT_EQ(ShortHostName("printsrv.corp.example"), "printsrv");
    EXPECT_EQ(ShortHostName("printsrv"), "printsrv");
    EXPECT_EQ(ShortHostName(""), "");
}

}  // namespace
}  // namespace vl
