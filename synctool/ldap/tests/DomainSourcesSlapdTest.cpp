// The core's domain sources through the adapter against slapd: what the
// window would list from a real directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "synctool/core/ClassDefine.h"
#include "synctool/core/tests/SyncFakes.h"
#include "synctool/ldap/LdapDirectory.h"
#include "synctool/ldap/tests/SlapdFixture.h"

namespace vl::sync {
namespace {

using test_ldap::kSuffix;

class DomainSourcesSlapdTest : public test_ldap::SlapdTest {};

TEST_F(DomainSourcesSlapdTest, GroupsUnitsUsersAndControllers) {
    fake::RecordingSink sink;
    TGlobalVar gv({"VLSync"}, nullptr, std::make_shared<TLdapDirectory>(Settings()), &sink);

    EXPECT_EQ(gv.GetLanGroupName(), "VELLUMARK");
    ASSERT_TRUE(gv.LoadDomainControllers());
    EXPECT_EQ(gv.ControllerList, (TStringList{"DC1", "DC2"}));

    // Security groups outside CN=Builtin, then the units depth first; the
    // units LocalUser and Domain Controllers are left out with all below them.
    ASSERT_TRUE(gv.LoadDomainGroups());
    std::vector<std::pair<std::string, int>> groups;
    for (const auto& g : gv.AllGroup.Items()) {
        groups.emplace_back(g->GroupName(), g->GroupType());
    }
    EXPECT_EQ(groups, (std::vector<std::pair<std::string, int>>{{"Domain Users", GT_GROUP},
                                                                {"Odd )(* \\ Group", GT_GROUP},
                                                                {"Odd", GT_GROUP},
                                                                {"Groups", GT_OU},
                                                                {"A", GT_OU},
                                                                {"A/B", GT_OU},
                                                                {"A/B/C", GT_OU},
                                                                {"Staff", GT_OU}}));

    // Each group's users; a user without a display name gets the account name.
    std::map<std::string, std::vector<std::string>> users;  // group: "account|full name"
    for (const auto& g : gv.AllGroup.Items()) {
        if (g->GroupType() == GT_OU) {
            ASSERT_TRUE(gv.LoadOUUsers(*g)) << g->GroupName();
        } else {
            ASSERT_TRUE(gv.LoadWinNTGroupUsers(*g)) << g->GroupName();
        }
    }
    for (const auto& u : gv.AllUser.Items()) {
        users[u->GroupName()].push_back(u->UserName() + "|" + u->FullName());
    }
    EXPECT_EQ(users["A"],
              (std::vector<std::string>{"alice|Alice Archer", "bob|bob", "carol|Carol C"}));
    EXPECT_EQ(users["A/B/C"], std::vector<std::string>{"张三|张三丰"});
    EXPECT_EQ(users["Staff"].size(), 2500u);
    auto odd = users["Odd )(* \\ Group"];
    std::sort(odd.begin(), odd.end());
    EXPECT_EQ(odd, (std::vector<std::string>{"alice|alice", "carol|carol", "dave|dave"}));
    EXPECT_EQ(users["Domain Users"].size(), 2506u);
    EXPECT_EQ(users.count("LocalUser"), 0u);
}

}  // namespace
}  // namespace vl::sync
