// The adapter against a real Samba AD domain controller, started by
// samba-dc-run around this program: Kerberos (the operator's ticket) and
// simple binds over verified TLS, then the directory calls on the domain that
// samba-data.py filled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "common/tests/TestSupport.h"
#include "synctool/ldap/LdapConnection.h"
#include "synctool/ldap/LdapDirectory.h"

namespace vl::sync {
namespace {

const std::string kBase = "DC=vellumark,DC=test";
const std::string kHost = "dc1.vellumark.test";

std::string Folder() {
    const char* dir = std::getenv("VL_TEST_SAMBA_DIR");
    return dir ? dir : "";
}

std::string ReadTrimmed(const std::string& path) {
    std::string s = test::ReadFile(path);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

template <typename T>
std::set<T> AsSet(const std::vector<T>& v) {
    return std::set<T>(v.begin(), v.end());
}

class SambaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Folder().empty()) {
            GTEST_SKIP() << "no domain controller: run through samba-dc-run (ctest does)";
        }
        password_ = ReadTrimmed(Folder() + "/password");
        passwordFile_ = tmp_ / "pw";
        test::WriteFile(passwordFile_, password_ + "\n");
        chmod(passwordFile_.c_str(), 0600);
    }

    static TDirectorySettings Kerberos(const std::string& uri = "ldap://" + kHost) {
        TDirectorySettings s;
        s.URI = uri;
        s.NetworkTimeout = std::chrono::seconds(5);
        s.OperationTimeout = std::chrono::seconds(30);
        return s;
    }

    TDirectorySettings Simple(const std::string& uri, const std::string& ca) const {
        TDirectorySettings s = Kerberos(uri);
        s.Bind = TDirectoryBind::Simple;
        s.BindDN = ReadTrimmed(Folder() + "/bind-dn");
        s.PasswordFile = passwordFile_;
        s.CACertFile = Folder() + "/" + ca;
        return s;
    }

    test::TempDir tmp_;
    std::string password_;
    std::string passwordFile_;
};

TEST_F(SambaTest, Binds) {
    struct Case {
        const char* name;
        TDirectorySettings settings;
        const char* error;  // part of the error, or null when the bind succeeds
    } cases[] = {
        {"Kerberos, name not canonicalised", Kerberos(), nullptr},
        {"simple over ldaps to the address", Simple("ldaps://127.0.0.1", "ca.pem"), nullptr},
        {"simple over StartTLS", Simple("ldap://" + kHost, "ca.pem"), nullptr},
        {"simple over ldaps, unknown CA", Simple("ldaps://127.0.0.1", "other-ca.pem"),
         "connecting"},
        {"simple over StartTLS, unknown CA", Simple("ldap://127.0.0.1", "other-ca.pem"),
         "StartTLS"},
        // The address has no service name of its own in the realm.
        {"Kerberos to the address", Kerberos("ldap://127.0.0.1"), "GSSAPI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TLdapDirectory dir(c.settings);
            EXPECT_EQ(dir.DefaultNamingContext(), kBase);
            EXPECT_FALSE(c.error) << "bound";
        } catch (const EDirectoryError& e) {
            ASSERT_TRUE(c.error) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(password_), std::string::npos);
        }
    }

    // Without a ticket the Kerberos bind fails the call, and says so.
    test::ScopedEnv noTicket("KRB5CCNAME", "FILE:" + tmp_ / "no-ccache");
    TLdapDirectory dir(Kerberos());
    try {
        dir.DefaultNamingContext();
        ADD_FAILURE() << "bound without a ticket";
    } catch (const EDirectoryError& e) {
        EXPECT_NE(std::string(e.what()).find("Kerberos"), std::string::npos) << e.what();
    }
}

class SambaDirectoryTest : public SambaTest {
  protected:
    void SetUp() override {
        SambaTest::SetUp();
        if (!IsSkipped()) {
            dir_ = std::make_unique<TLdapDirectory>(Kerberos());
        }
    }
    std::unique_ptr<TLdapDirectory> dir_;
};

TEST_F(SambaDirectoryTest, DomainFacts) {
    EXPECT_EQ(dir_->DefaultNamingContext(), kBase);
    EXPECT_EQ(dir_->NetBIOSName(), "VELLUMARK");
    EXPECT_EQ(dir_->DnsHostName(), kHost);
    EXPECT_EQ(dir_->DomainControllerNames(), std::vector<std::string>{"DC1"});
}

TEST_F(SambaDirectoryTest, UnitsAndTheirUsers) {
    std::set<std::string> top;
    std::map<std::string, std::string> dnOf;
    for (const auto& u : dir_->ChildUnits(kBase)) {
        top.insert(u.Name);
        dnOf[u.Name] = u.DN;
    }
    EXPECT_EQ(top,
              (std::set<std::string>{"Domain Controllers", "A", "LocalUser", "Groups", "Staff"}));
    auto b = dir_->ChildUnits(dnOf["A"]);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].Name, "B");
    auto c = dir_->ChildUnits(b[0].DN);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].Name, "C");
    EXPECT_EQ(c[0].DN, "OU=C,OU=B,OU=A," + kBase);

    // WS1 is a computer: objectClass user, but not a person.
    std::map<std::string, std::string> a;
    for (const auto& u : dir_->UnitUsers(dnOf["A"])) {
        a[u.AccountName] = u.FullName;
    }
    EXPECT_EQ(a, (std::map<std::string, std::string>{
                     {"alice", "Alice Archer"}, {"bob", ""}, {"carol", "Carol C"}}));
    auto chinese = dir_->UnitUsers(c[0].DN);
    ASSERT_EQ(chinese.size(), 1u);
    EXPECT_EQ(chinese[0].AccountName, "张三");
    EXPECT_EQ(chinese[0].FullName, "张三丰");
    // More users than one page.
    EXPECT_EQ(dir_->UnitUsers(dnOf["Staff"]).size(), 1200u);
}

TEST_F(SambaDirectoryTest, GroupsAndMembers) {
    std::map<std::string, TDirectoryGroup> groups;
    for (const auto& g : dir_->Groups()) {
        groups[g.Name] = g;
    }
    ASSERT_EQ(groups.count("OddGroup"), 1u);
    EXPECT_EQ(groups["OddGroup"].GroupType, 0x80000002u);
    EXPECT_EQ(groups["MailList"].GroupType, 2u);
    EXPECT_EQ(groups["Domain Users"].GroupType, 0x80000002u);
    EXPECT_EQ(groups["Administrators"].GroupType, 0x80000005u);
    EXPECT_EQ(groups["Administrators"].DN, "CN=Administrators,CN=Builtin," + kBase);

    using Names = std::set<std::string>;
    // Filter characters in the DN; carol through her primary group alone.
    EXPECT_EQ(AsSet(dir_->GroupMembers(groups["OddGroup"].DN)), (Names{"alice", "carol", "dave"}));
    EXPECT_EQ(AsSet(dir_->GroupMembers(groups["Odd"].DN)), (Names{"bob", "dave", "张三"}));
    EXPECT_TRUE(dir_->GroupMembers(groups["MailList"].DN).empty());
    // Domain Users lists nobody in "member": all of it comes from primaryGroupID.
    auto users = AsSet(dir_->GroupMembers(groups["Domain Users"].DN));
    // carol left it as her primary group, so the directory made her a
    // "member" of it: she is still in.
    for (const char* name :
         {"Administrator", "vlsync", "alice", "carol", "张三", "s0001", "s1200"}) {
        EXPECT_EQ(users.count(name), 1u) << name;
    }
    EXPECT_EQ(users.count("Guest"), 0u);
    EXPECT_EQ(users.count("WS1$"), 0u);
}

}  // namespace
}  // namespace vl::sync
