// The adapter against a slapd with an AD-like schema (slapd-fixture): binds
// and TLS, paging past the server's limit, escaping, and the directory calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "common/tests/TestSupport.h"
#include "synctool/ldap/LdapConnection.h"
#include "synctool/ldap/LdapDirectory.h"
#include "synctool/ldap/tests/SlapdFixture.h"

namespace vl::sync {
namespace {

using test_ldap::kSuffix;
using test_ldap::Server;
using test_ldap::SlapdTest;

// Each case gets fresh settings; only the password file is changed, and only for the
// wrong-password case. A bind that succeeds must also report the connection as encrypted.
TEST_F(SlapdTest, SimpleBindOnlyOverVerifiedTls) {
    struct Case {
        const char* name;
        std::string uri;
        const char* ca;
        bool password_ok;
        // Only a fragment of the message is checked, so wording around it may change without
        // breaking the test.
        const char* error;  // part of the error, or null when the bind succeeds
    } cases[] = {
        {"StartTLS, test CA", Server().Plain(), "ca.pem", true, nullptr},
        {"ldaps, test CA", Server().Tls(), "ca.pem", true, nullptr},
        {"StartTLS, unknown CA", Server().Plain(), "other-ca.pem", true, "StartTLS"},
        {"ldaps, unknown CA", Server().Tls(), "other-ca.pem", true, "connecting"},
        // The certificate names 127.0.0.1 only.
        {"ldaps, other host name", "ldaps://localhost:" + Server().Read("ldaps-port"), "ca.pem",
         true, "connecting"},
        {"wrong password", Server().Tls(), "ca.pem", false, "Invalid credentials"},
        {"missing CA file", Server().Tls(), "missing.pem", true, "missing.pem"},
        {"not an LDAP URI", "http://127.0.0.1/", "ca.pem", true, "directory URI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Settings(c.uri, c.ca);
        // The password file is overwritten with an extra "x", so the server sees a bind with a
        // wrong password.
        if (!c.password_ok) {
            test::WriteFile(passwordFile_, password_ + "x");
        }
        try {
            TLdapConnection conn(s);
            EXPECT_FALSE(c.error) << "bound";
            EXPECT_TRUE(conn.Encrypted());
        } catch (const EDirectoryError& e) {
            ASSERT_TRUE(c.error) << e.what();
            std::string text = e.what();
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            // No error text may contain the password, whatever stage failed.
            EXPECT_EQ(text.find(password_), std::string::npos) << text;
        }
        // The right password is restored after every case; without this, each case after "wrong
        // password" would fail its bind too.
        test::WriteFile(passwordFile_, password_);
    }
}

// A listener that records what a client sends and hangs up after the first
// message (a server that cannot start TLS), or, when silent, never answers
// and keeps the connection open until it goes.
class RecordingListener {
  public:
    // sin_port stays zero from the value-initialised address, so the kernel picks a free loopback
    // port, and getsockname reads it back. The thread starts only after port_ is set, so Uri() is
    // usable as soon as the constructor returns.
    explicit RecordingListener(bool silent = false) : silent_(silent) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // stop_ is checked by Run at least every 50 ms, longer while it waits up to 2 s for a first
    // message. The held sockets are closed only after the join, so Run can no longer be pushing to
    // held_.
    ~RecordingListener() {
        stop_ = true;
        thread_.join();
        for (int c : held_) {
            close(c);
        }
        close(fd_);
    }
    std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
    int Connections() const { return connections_; }
    std::string Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    // Each accepted connection gets at most one read of up to 4096 bytes, within 2 s. Anything
    // sent later, or beyond 4096 bytes, is not recorded.
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                continue;
            }
            ++connections_;
            char buf[4096];
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 2000) > 0) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    received_.append(buf, size_t(n));
                }
            }
            // A held connection gets neither an answer nor a close, so the client can only give up
            // through its own time-out.
            if (silent_) {
                held_.push_back(c);
            } else {
                close(c);
            }
        }
    }

    const bool silent_;
    // held_ is touched only by the listener thread and, after the join, by the destructor, so it
    // needs no lock.
    std::vector<int> held_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    // connections_ is atomic because the test thread reads it while Run increments it.
    std::atomic<int> connections_{0};
    // mutex_ guards received_, which Run appends to while the test reads it through Received().
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// The listener cannot do TLS. It records the client's first message and hangs up, so the bind must
// fail at StartTLS. The checks then confirm that what went out held the StartTLS request and
// neither the password nor the bind DN.
TEST_F(SlapdTest, SimpleBindWithoutTlsSendsNoPassword) {
    RecordingListener listener;
    auto s = Settings(listener.Uri());
    try {
        TLdapConnection conn(s);
        ADD_FAILURE() << "bound without TLS";
    } catch (const EDirectoryError& e) {
        EXPECT_NE(std::string(e.what()).find("StartTLS"), std::string::npos) << e.what();
    }
    std::string sent = listener.Received();
    // LDAP_EXOP_START_TLS is the StartTLS request name from ldap.h, which appears in the raw
    // request as a plain string.
    EXPECT_NE(sent.find(LDAP_EXOP_START_TLS), std::string::npos) << "no StartTLS request";
    EXPECT_EQ(sent.find(password_), std::string::npos) << "the password went out in clear";
    EXPECT_EQ(sent.find(s.BindDN), std::string::npos);

    // A password file others may read is refused before connecting at all.
    chmod(passwordFile_.c_str(), 0644);
    // An unchanged connection count after the failure shows that the refusal came before any
    // socket was opened.
    int before = listener.Connections();
    try {
        // The connection is built as a temporary: only the constructor's throw matters here.
        TLdapConnection{s};
        ADD_FAILURE() << "connected";
    } catch (const EDirectoryError& e) {
        EXPECT_EQ(e.Kind(), TDirectoryFailure::PasswordFileUnsafe);
        EXPECT_EQ(e.Subject(), passwordFile_);
    }
    EXPECT_EQ(listener.Connections(), before);
}

// The window is NetworkTimeout 1 s against OperationTimeout 60 s, and the call must end within 5
// s. A time-out taken from the 60 s setting would fail the last check.
TEST_F(SlapdTest, ASilentServerFailsTheCallInTime) {
    // Until bound the connect's time-out applies, not the long one of a search
    // (the window waits for the first call at start).
    RecordingListener listener(true);
    auto s = Settings(listener.Uri());
    s.NetworkTimeout = std::chrono::seconds(1);
    s.OperationTimeout = std::chrono::seconds(60);
    // Constructing the directory must not throw against the silent server, since it sits outside
    // the try. The clock starts after it, so only the first call is timed.
    TLdapDirectory dir(s);
    auto start = std::chrono::steady_clock::now();
    try {
        dir.DefaultNamingContext();
        ADD_FAILURE() << "answered";
    } catch (const EDirectoryError& e) {
        EXPECT_NE(std::string(e.what()).find("Timed out"), std::string::npos) << e.what();
        EXPECT_EQ(e.Kind(), TDirectoryFailure::Unreachable);
        // The error names the URI it could not reach as its subject, and its kind is Unreachable
        // rather than a generic failure.
        EXPECT_EQ(e.Subject(), listener.Uri());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// One adapter for the directory calls, bound over StartTLS.
class SlapdDirectoryTest : public SlapdTest {
  protected:
    // GTEST_SKIP in the base SetUp only returns from that function, so IsSkipped is checked to
    // avoid building an adapter for an empty server folder.
    void SetUp() override {
        SlapdTest::SetUp();
        if (!IsSkipped()) {
            dir_ = std::make_unique<TLdapDirectory>(Settings());
        }
    }
    std::unique_ptr<TLdapDirectory> dir_;
};

// A DN in one spelling (slapd answers "cn=x,dc=y" for "CN=x,DC=y", and
// "\\5C" for "\\\\"), for comparing.
std::string Dn(const std::string& dn) {
    // The DN is parsed and written back in LDAPv3 form, then uppercased. Two spellings of one DN
    // thus compare equal, and so do two whose values differ only in case.
    LDAPDN parsed = nullptr;
    char* text = nullptr;
    EXPECT_EQ(ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3), LDAP_SUCCESS) << dn;
    // EXPECT rather than ASSERT because the function returns a value. If parsing fails, text stays
    // null and the result is an empty string.
    EXPECT_EQ(ldap_dn2str(parsed, &text, LDAP_DN_FORMAT_LDAPV3), LDAP_SUCCESS) << dn;
    std::string out = text ? text : "";
    ldap_memfree(text);
    ldap_dnfree(parsed);
    for (char& c : out) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The adapter's order is kept, so the comparisons with Names also check order.
std::vector<std::string> Names(const std::vector<TDirectoryUnit>& units) {
    std::vector<std::string> names;
    for (const auto& u : units) {
        names.push_back(u.Name);
    }
    return names;
}

TEST_F(SlapdDirectoryTest, DomainFacts) {
    EXPECT_EQ(dir_->DefaultNamingContext(), kSuffix);
    // Another domain's crossRef comes first in the directory.
    EXPECT_EQ(dir_->NetBIOSName(), "VELLUMARK");
    EXPECT_EQ(dir_->DnsHostName(), "dc1.vellumark.test");
    // Both controllers come back, in the order listed.
    EXPECT_EQ(dir_->DomainControllerNames(), (std::vector<std::string>{"DC1", "DC2"}));
}

TEST_F(SlapdDirectoryTest, UnitsOneLevelInDirectoryOrder) {
    // Every unit below the root, the ones the core skips included: skipping
    // is the core's choice, the adapter answers what is there.
    auto top = dir_->ChildUnits(kSuffix);
    // Expected in the order the directory returns them, not sorted, so top[2] is unit A.
    EXPECT_EQ(Names(top), (std::vector<std::string>{"Domain Controllers", "Groups", "A",
                                                    "LocalUser", "Staff"}));
    EXPECT_EQ(Dn(top[2].DN), Dn("OU=A," + kSuffix));
    auto b = dir_->ChildUnits("OU=A," + kSuffix);
    ASSERT_EQ(Names(b), std::vector<std::string>{"B"});
    EXPECT_EQ(Dn(b[0].DN), Dn("OU=B,OU=A," + kSuffix));
    auto c = dir_->ChildUnits(b[0].DN);
    ASSERT_EQ(Names(c), std::vector<std::string>{"C"});
    EXPECT_EQ(Dn(c[0].DN), Dn("OU=C,OU=B,OU=A," + kSuffix));
    // A leaf unit gives an empty list rather than an error.
    EXPECT_TRUE(dir_->ChildUnits(c[0].DN).empty());
    EXPECT_EQ(Names(dir_->ChildUnits("OU=LocalUser," + kSuffix)),
              std::vector<std::string>{"Inner"});
    // A base that does not exist throws instead of returning an empty list.
    EXPECT_THROW(dir_->ChildUnits("OU=Missing," + kSuffix), EDirectoryError);
    // A failed call leaves the adapter usable: it connects anew.
    EXPECT_EQ(dir_->DefaultNamingContext(), kSuffix);
}

TEST_F(SlapdDirectoryTest, UnitUsersArePersonsOnly) {
    // WS1 is a computer (objectClass user, objectCategory computer).
    struct Expected {
        std::string account, fullName, dn;
    };
    // The entry without an account name is still returned, with AccountName empty. The expected
    // order is the directory's.
    std::vector<Expected> want = {
        {"alice", "Alice Archer", "CN=Alice Archer,OU=A," + kSuffix},
        {"bob", "", "CN=Bob,OU=A," + kSuffix},
        {"carol", "Carol C", "CN=Carol,OU=A," + kSuffix},
        {"", "No Account", "CN=No Account,OU=A," + kSuffix},
    };
    auto got = dir_->UnitUsers("OU=A," + kSuffix);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].AccountName, want[i].account);
        EXPECT_EQ(got[i].FullName, want[i].fullName);
        EXPECT_EQ(Dn(got[i].DN), Dn(want[i].dn));
    }
    auto chinese = dir_->UnitUsers("OU=C,OU=B,OU=A," + kSuffix);
    ASSERT_EQ(chinese.size(), 1u);
    EXPECT_EQ(chinese[0].AccountName, "张三");
    EXPECT_EQ(chinese[0].FullName, "张三丰");
}

// The block uses libldap directly, without the adapter and without paging, to show that the server
// truly caps an unpaged search.
TEST_F(SlapdDirectoryTest, PagesPastTheServersLimit) {
    // The fixture's limit is real: an unpaged search is cut at 1000.
    {
        LDAP* ld = nullptr;
        ASSERT_EQ(ldap_initialize(&ld, Server().Plain().c_str()), LDAP_SUCCESS);
        int v3 = LDAP_VERSION3, demand = LDAP_OPT_X_TLS_DEMAND, newctx = 0;
        std::string ca = Server().dir + "/ca.pem";
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v3);
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
        // Setting LDAP_OPT_X_TLS_NEWCTX after the TLS options builds the client TLS context from
        // them. Without it the CA file and the demand setting set on this handle would not be
        // used.
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newctx);
        ASSERT_EQ(ldap_start_tls_s(ld, nullptr, nullptr), LDAP_SUCCESS);
        berval cred{password_.size(), password_.data()};
        ASSERT_EQ(ldap_sasl_bind_s(ld, Server().Read("bind-dn").c_str(), LDAP_SASL_SIMPLE, &cred,
                                   nullptr, nullptr, nullptr),
                  LDAP_SUCCESS);
        LDAPMessage* res = nullptr;
        int rc = ldap_search_ext_s(ld, ("OU=Staff," + kSuffix).c_str(), LDAP_SCOPE_ONELEVEL,
                                   "(objectClass=user)", nullptr, 0, nullptr, nullptr, nullptr,
                                   LDAP_NO_LIMIT, &res);
        // The search fails with LDAP_SIZELIMIT_EXCEEDED but still hands back the 1000 entries sent
        // before the cut.
        EXPECT_EQ(rc, LDAP_SIZELIMIT_EXCEEDED);
        EXPECT_EQ(ldap_count_entries(ld, res), 1000);
        ldap_msgfree(res);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
    auto staff = dir_->UnitUsers("OU=Staff," + kSuffix);
    ASSERT_EQ(staff.size(), 2500u);
    for (size_t i = 0; i < staff.size(); ++i) {
        char name[32];
        // Account names are zero-padded to four digits: i = 0 expects "s0001" and i = 2499 expects
        // "s2500", so this also checks the order across pages. ASSERT stops at the first mismatch
        // rather than reporting thousands.
        snprintf(name, sizeof name, "s%04zu", i + 1);
        ASSERT_EQ(staff[i].AccountName, name);
    }

    // A search stopped in its second page frees the server's rest: the same
    // connection then runs the next search in full.
    TLdapConnection conn(Settings());
    // The callback returns false when seen reaches 1500, which ends the search in the middle of
    // the entries.
    int seen = 0;
    conn.Search("OU=Staff," + kSuffix, TLdapScope::OneLevel, "(objectClass=user)", {"cn"},
                [&](const TLdapEntry&) { return ++seen < 1500; });
    EXPECT_EQ(seen, 1500);
    seen = 0;
    // The second search must see all 2500 entries on the same connection, which shows the
    // abandoned search left nothing pending. Its empty attribute list must give entries with no
    // attributes.
    conn.Search("OU=Staff," + kSuffix, TLdapScope::OneLevel, "(objectClass=user)", {},
                [&](const TLdapEntry& e) {
                    EXPECT_TRUE(e.Attributes.empty());  // no attribute asked, none sent
                    return ++seen > 0;
                });
    EXPECT_EQ(seen, 2500);
}

TEST_F(SlapdDirectoryTest, EveryGroupWithItsType) {
    // Keyed by group name, with DNs normalised through Dn, so only the set of groups, their DNs
    // and their types are compared, not their order.
    std::map<std::string, std::pair<std::string, std::uint32_t>> got;
    for (const auto& g : dir_->Groups()) {
        got[g.Name] = {Dn(g.DN), g.GroupType};
    }
    std::map<std::string, std::pair<std::string, std::uint32_t>> want = {
        {"Administrators", {Dn("CN=Administrators,CN=Builtin," + kSuffix), 0x80000005u}},
        {"Domain Users", {Dn("CN=Domain Users,CN=Users," + kSuffix), 0x80000002u}},
        {"Mail List", {Dn("CN=Mail List,CN=Users," + kSuffix), 2u}},
        {"Odd )(* \\ Group", {Dn("CN=Odd )(* \\\\ Group,OU=Groups," + kSuffix), 0x80000002u}},
        {"Odd", {Dn("CN=Odd,OU=Groups," + kSuffix), 0x80000002u}},
    };
    EXPECT_EQ(got, want);
}

TEST_F(SlapdDirectoryTest, GroupMembersByMembershipAndPrimaryGroup) {
    // Both sides are sorted, because the adapter's member order is not part of what is checked.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case {
        std::string dn;
        std::vector<std::string> members;
    } cases[] = {
        // Filter characters in the DN, spelt two ways; carol by her primary
        // group; the computer and the object without an account name left out.
        {"CN=Odd )(* \\\\ Group,OU=Groups," + kSuffix, {"alice", "carol", "dave"}},
        {"cn=Odd )(* \\5C Group,ou=Groups," + kSuffix, {"alice", "carol", "dave"}},
        // A name that is a prefix of the one above.
        {"CN=Odd,OU=Groups," + kSuffix, {"bob", "dave", "张三"}},
        {"CN=Mail List,CN=Users," + kSuffix, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        EXPECT_EQ(sorted(dir_->GroupMembers(c.dn)), sorted(c.members));
    }
    // Domain Users holds its members by primary group alone, more than a page.
    auto users = dir_->GroupMembers("CN=Domain Users,CN=Users," + kSuffix);
    EXPECT_EQ(users.size(), 2506u);
    for (const char* name : {"vlsync", "alice", "erin", "s0001", "s2500"}) {
        EXPECT_NE(std::find(users.begin(), users.end(), name), users.end()) << name;
    }
    // carol's primary group is the odd-named group here, so she must not appear among Domain
    // Users.
    EXPECT_EQ(std::find(users.begin(), users.end(), "carol"), users.end());
    // An unknown group throws instead of giving an empty list.
    EXPECT_THROW(dir_->GroupMembers("CN=Missing,OU=Groups," + kSuffix), EDirectoryError);
}

TEST_F(SlapdDirectoryTest, ConnectsAnewAfterTheServerDroppedAnIdleConnection) {
    EXPECT_EQ(dir_->DefaultNamingContext(), kSuffix);
    // Sleeping 2 * idle + 1 seconds makes sure the server dropped the connection: an idle time-out
    // of 3 gives 7 s. The two sleeps make two different calls each meet a dropped connection.
    const int idle = std::stoi(Server().Read("idle-timeout"));
    std::this_thread::sleep_for(std::chrono::seconds(2 * idle + 1));
    EXPECT_EQ(dir_->ChildUnits("OU=A," + kSuffix).size(), 1u);
    std::this_thread::sleep_for(std::chrono::seconds(2 * idle + 1));
    EXPECT_EQ(dir_->GroupMembers("CN=Odd,OU=Groups," + kSuffix).size(), 3u);
}

// The unknown CA makes every bind fail. Both calls must throw, so a failed first bind is not
// hidden on the next call.
TEST_F(SlapdDirectoryTest, FailedBindFailsTheCall) {
    auto s = Settings(Server().Tls(), "other-ca.pem");
    TLdapDirectory dir(s);  // nothing happens before the first call
    EXPECT_THROW(dir.DefaultNamingContext(), EDirectoryError);
    EXPECT_THROW(dir.Groups(), EDirectoryError);
}

}  // namespace
}  // namespace vl::sync
