#include "common/LoginThrottle.h"

#include <gtest/gtest.h>

namespace vl {
namespace {

using namespace std::chrono_literals;
using T = TLoginThrottle;

class LoginThrottleTest : public ::testing::Test {
  protected:
    // One login with a wrong password (checked when it may be): its answer's
    // delay, or -1 ms when it was logged one by one.
    std::chrono::milliseconds Fail(const std::string& address, const std::string& name) {
        const bool checked = throttle_.MayCheck(address, name, now_);
        const T::TRefusal r = throttle_.Refused(address, name, checked, now_);
        checked_.push_back(checked);
        return r.LogEach ? -1ms : r.Delay;
    }
    bool Right(const std::string& address, const std::string& name) {
        if (!throttle_.MayCheck(address, name, now_))
            return false;
        throttle_.Admitted(address, name);
        return true;
    }

    std::vector<std::string> summaries_;
    T throttle_{[this](const std::string& s) { summaries_.push_back(s); }};
    T::TClock::time_point now_ = T::TClock::now();
    std::vector<bool> checked_;
};

TEST_F(LoginThrottleTest, LocksDoubleAfterTheFreeFailuresAndAreAnsweredLate) {
    // Each failure comes as soon as the lock before it is over.
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 12; ++i) {
        delays.push_back(Fail("10.0.0.1", "Admin"));
        if (delays.back() > 0ms)
            now_ += delays.back();
        while (!throttle_.MayCheck("10.0.0.1", "Admin", now_))
            now_ += 1s;
        throttle_.Unchecked("10.0.0.1", "Admin");
    }
    const std::vector<std::chrono::milliseconds> expected = {-1ms, -1ms, -1ms, 1s, 2s, 4s,
                                                             5s,   5s,   5s,   5s, 5s, 5s};
    EXPECT_EQ(delays, expected);
    EXPECT_EQ(std::count(checked_.begin(), checked_.end(), true), 12);
    // The lock has reached its longest, a minute, though answered after 5 s.
    const auto last = now_;
    Fail("10.0.0.1", "Admin");
    EXPECT_FALSE(throttle_.MayCheck("10.0.0.1", "Other", last + 59s));
    EXPECT_TRUE(throttle_.MayCheck("10.0.0.1", "Other", last + 60s));
}

TEST_F(LoginThrottleTest, ALockedOrBusyLoginIsRefusedUncheckedAndDoesNotExtendTheLock) {
    for (int i = 0; i < 4; ++i)
        Fail("10.0.0.1", "Admin");  // the fourth locks for 1 s
    const auto lockEnd = now_ + 1s;
    now_ += 500ms;
    EXPECT_FALSE(Right("10.0.0.1", "Admin"));  // even the right password waits
    EXPECT_EQ(Fail("10.0.0.1", "Other"), 1s);  // the address is locked for any name
    EXPECT_EQ(checked_, (std::vector<bool>{true, true, true, true, false}));
    now_ = lockEnd;
    // Past the free failures one check runs at a time.
    ASSERT_TRUE(throttle_.MayCheck("10.0.0.1", "Admin", now_));
    EXPECT_FALSE(throttle_.MayCheck("10.0.0.1", "Admin", now_));
    throttle_.Admitted("10.0.0.1", "Admin");
    EXPECT_EQ(Fail("10.0.0.1", "Admin"), -1ms);  // a right password forgot the failures
}

TEST_F(LoginThrottleTest, OtherAddressesAndNamesAreNotHeldUp) {
    for (int i = 0; i < 5; ++i)
        Fail("10.0.0.1", "Admin");
    EXPECT_TRUE(Right("10.0.0.2", "Boss"));
    // Many names from one address lock the address, not the names.
    for (const char* name : {"a", "b", "c", "d"})
        Fail("10.0.0.3", name);
    EXPECT_FALSE(Right("10.0.0.3", "Boss"));
    EXPECT_TRUE(Right("10.0.0.4", "a"));
}

TEST_F(LoginThrottleTest, ANameIsLockedOnlyAgainstTheAddressesThatFailedWithIt) {
    // A guesser moves to a new address every 3 tries; the owner's right
    // password from an address without failures always gets through.
    int admitted = 0;
    for (int round = 0; round < 9; ++round) {
        for (int i = 0; i < 3; ++i)
            Fail("10.9.0." + std::to_string(round), "Admin");
        admitted += Right("10.0.0.1", "Admin");
        now_ += 1s;
    }
    EXPECT_EQ(admitted, 9);
    // The name is locked against an address once it has failed with it.
    Fail("10.9.1.1", "Admin");
    EXPECT_FALSE(Right("10.9.1.1", "Admin"));
    EXPECT_TRUE(Right("10.0.0.2", "Admin"));

    // Without the address lock (a caller that throttles addresses itself)
    // the name's lock still holds against the addresses that failed.
    for (int i = 0; i < 5; ++i) {
        const bool checked = throttle_.MayCheck("10.8.0.1", "Boss", now_, false);
        throttle_.Refused("10.8.0.1", "Boss", checked, now_, false);
    }
    EXPECT_FALSE(throttle_.MayCheck("10.8.0.1", "Boss", now_, false));
    EXPECT_TRUE(Right("10.8.0.1", "Other"));  // the address itself is not locked
    EXPECT_TRUE(Right("10.8.0.2", "Boss"));
}

TEST_F(LoginThrottleTest, OneSummaryPerEpisodeOfEachAddressAndName) {
    for (int i = 0; i < 3; ++i)
        Fail("10.0.0.1", "Admin");
    now_ += 1h;
    throttle_.Sweep(now_);
    EXPECT_TRUE(summaries_.empty());  // free failures are logged one by one

    for (int i = 0; i < 40; ++i) {
        Fail("10.0.0.1", "Admin");
        now_ += 100ms;
    }
    throttle_.Sweep(now_);
    EXPECT_TRUE(summaries_.empty());  // still under way
    now_ += T::kMaxLock + T::kEpisodeQuiet;
    throttle_.Sweep(now_);
    ASSERT_EQ(summaries_.size(), 2u);
    EXPECT_NE(summaries_[0].find("Logins from 10.0.0.1 throttled since "), std::string::npos);
    // Refused from the fourth on; locks of 1, 2 and 4 s.
    EXPECT_NE(summaries_[0].find(": 37 refused, locked for up to 4 s"), std::string::npos)
        << summaries_[0];
    EXPECT_NE(summaries_[1].find("Logins of \"Admin\" throttled since "), std::string::npos);

    // A long attack is summed up every kEpisodeLength; the server's stop
    // ends the one under way.
    summaries_.clear();
    for (auto end = now_ + T::kEpisodeLength + 1min; now_ < end; now_ += 10s) {
        Fail("10.0.0.1", "Admin");
        throttle_.Sweep(now_);
    }
    EXPECT_EQ(summaries_.size(), 2u);
    throttle_.Flush();
    EXPECT_EQ(summaries_.size(), 4u);
}

TEST_F(LoginThrottleTest, TheTablesAreBounded) {
    for (size_t i = 0; i < T::kMaxEntries + 500; ++i) {
        Fail("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
             "user" + std::to_string(i));
    }
    EXPECT_EQ(throttle_.Entries(), 2 * T::kMaxEntries);
    // A long name costs no more than a short one: names that agree in their
    // first kMaxNameBytes share an entry.
    const std::string longName(100000, 'x');
    for (int i = 0; i < 4; ++i)
        Fail("10.2.0." + std::to_string(i), longName + std::to_string(i));
    EXPECT_FALSE(Right("10.2.0.3", longName));

    now_ += T::kForget + T::kMaxLock;
    throttle_.Sweep(now_);
    EXPECT_EQ(throttle_.Entries(), 0u);
}

TEST(ThrottleAddressTest, IPv6PeersCountByTheirPrefix) {
    struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThrottleAddress(c.address), c.key) << c.address;
    }
}

}  // namespace
}  // namespace vl
