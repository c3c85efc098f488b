#include <gtest/gtest.h>
#include <soci/soci.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "client/ClientDataSet.h"
#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "server/remote/RemoteServer.h"
#include "server/testsupport/RemoteServerFixture.h"

namespace vl {
namespace {

// A real remote-method server on a set-up database (administrator "Admin",
// password "secret").
class AdminAccountsTest : public test::RemoteServerTest {
  protected:
    std::unique_ptr<TRemoteConnection> Login(const std::string& name, const std::string& password) {
        return Connect(name, password);
    }

    // "Remote error: ..." when refused, "" when admitted.
    std::string TryLogin(const std::string& name, const std::string& password) {
        try {
            Login(name, password);
            return "";
        } catch (const TRemoteError& e) {
            return e.what();
        }
    }

    std::string Field(const std::string& sql) {
        auto session = DM().Database().Acquire();
        std::string value;
        soci::indicator ind;
        *session << sql, soci::into(value, ind);
        return ind == soci::i_ok ? value : "<null>";
    }
};

TEST_P(AdminAccountsTest, AdmissionOfAdministrators) {
    EXPECT_EQ(TryLogin("Admin", "secret"), "");
    EXPECT_NE(Field("SELECT LastLoginDttm FROM Admins WHERE AdminName='Admin'"), "<null>");
    {
        auto conn = Login("Admin", "secret");
        // The row of the connection before goes once the server has seen it end.
        ASSERT_TRUE(test::Eventually([&] { return context_.Clients.Rows().size() == 1; }));
        auto rows = context_.Clients.Rows();
        EXPECT_EQ(rows[0].ServerInfo, "管理端");
    }
    EXPECT_NE(TryLogin("Admin", "Secret").find("Remote error"), std::string::npos);
    EXPECT_NE(TryLogin("Nobody", "secret").find("Remote error"), std::string::npos);
    EXPECT_NE(TryLogin("O'Brien' OR '1'='1", "x").find("Remote error"), std::string::npos);
    EXPECT_EQ(TryLogin(kDefaultClientUserName, "anything"), "");
    EXPECT_EQ(Log().find("Secret"), std::string::npos);  // passwords are never logged
}

TEST_P(AdminAccountsTest, AccountsThroughTheProxyAndProvider) {
    auto conn = Login("Admin", "secret");
    TAdminsClient admins(conn.get());
    admins.GetFieldsValues("王五", "初始", "Wang Wu", "N", "Y");
    EXPECT_TRUE(admins.Save());
    EXPECT_EQ(TryLogin("王五", "初始"), "");

    admins.GetFieldsValues("王五", "other", "changed", "Y", "N");
    EXPECT_TRUE(admins.Save());  // exists: answered true, left unchanged
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='王五'"), "Wang Wu");

    struct {
        const char* name;
        const char* oldPassword;
        const char* answer;
    } changes[] = {
        {"王五", "wrong", "更新失败"}, {"Nobody", "x", ""}, {"王五", "初始", "更新成功"}};
    for (const auto& c : changes) {
        EXPECT_EQ(admins.ChangePWD(c.name, c.oldPassword, "新密码"), c.answer)
            << c.name << c.oldPassword;
    }
    EXPECT_NE(TryLogin("王五", "初始"), "");
    EXPECT_EQ(TryLogin("王五", "新密码"), "");

    EXPECT_TRUE(admins.OutPutTable());
    TDataPacket packet = conn->OpenProvider("TAdmins", "dsp_admins");
    EXPECT_EQ(packet.FieldIndex("AdminPWD"), -1);
    ASSERT_EQ(packet.Rows.size(), 2u);
    EXPECT_EQ(packet.Rows[0][packet.FieldIndex("AdminName")], "Admin");

    // A disabled account cannot log in.
    auto errors = conn->Apply("TAdmins", "DSP_Admins",
                              json::array({{{"op", "modify"},
                                            {"key", {{"AdminName", "王五"}}},
                                            {"values", {{"IsDisabled", "Y"}}}}}));
    EXPECT_TRUE(errors.empty());
    EXPECT_NE(TryLogin("王五", "新密码"), "");
}

TEST_P(AdminAccountsTest, ApplyIsOneTransactionWithPerRowErrors) {
    auto conn = Login("Admin", "secret");
    json delta = json::array({
        {{"op", "modify"}, {"key", {{"AdminName", "Admin"}}}, {"values", {{"RealName", "Boss"}}}},
        {{"op", "modify"}, {"key", {{"AdminName", "Ghost"}}}, {"values", {{"RealName", "x"}}}},
        {{"op", "modify"}, {"key", {{"AdminName", "Admin"}}}, {"values", {{"AdminPWD", "0000"}}}},
    });
    auto errors = conn->Apply("TAdmins", "DSP_Admins", delta, 0);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Index, 1u);
    EXPECT_EQ(errors[1].Index, 2u);  // the hash cannot be written through the provider
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"),
              "Admin");  // rolled back

    errors = conn->Apply("TAdmins", "DSP_Admins", delta, -1);  // any number of errors allowed
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"), "Boss");
    EXPECT_EQ(TryLogin("Admin", "secret"), "");
}

TEST_P(AdminAccountsTest, AgentsPollTheCRCTexts) {
    auto conn = std::make_unique<TRemoteConnection>();
    conn->Open("127.0.0.1", server_->Port(), {{"User_Name", kDefaultClientUserName}});
    TConfigChangeClient change(conn.get());
    EXPECT_EQ(change.CRC32_Printers(), DM().Snapshots().CRCText(TSnapshot::Printers));
    EXPECT_EQ(change.CRC32_InkSave(), DM().Snapshots().CRCText(TSnapshot::InkSave));
    EXPECT_FALSE(change.CRC32_WaterMark().empty());
}

TEST_P(AdminAccountsTest, ClientDataSetKeepsRefusedChanges) {
    auto conn = Login("Admin", "secret");
    TClientDataSet data;
    data.Open(*conn, "TAdmins", "DSP_Admins");
    ASSERT_EQ(data.RecordCount(), 1u);
    data.Append({{"AdminName", "李四"}, {"RealName", "Li"}, {"IsDisabled", "N"}});
    data.Append({{"AdminName", "Admin"}, {"RealName", "duplicate key"}});
    data.Edit(0, "RealName", "老板");
    EXPECT_EQ(data.ChangeCount(), 3u);

    auto errors = data.ApplyUpdates(-1);
    ASSERT_EQ(errors.size(), 1u);  // the second insert repeats a key
    EXPECT_EQ(data.ChangeCount(), 1u);
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='Admin'"), "老板");
    EXPECT_EQ(Field("SELECT RealName FROM Admins WHERE AdminName='李四'"), "Li");

    data.CancelUpdates();
    EXPECT_EQ(data.RecordCount(), 2u);
    data.Delete(1);
    EXPECT_TRUE(data.ApplyUpdates().empty());
    EXPECT_EQ(Field("SELECT COUNT(*) FROM Admins"), "1");

    data.Open(*conn, "TAdmins", "DSP_Admins");
    EXPECT_EQ(data.Value(0, "realname"), "老板");
    EXPECT_THROW(data.Edit(0, "AdminPWD", "x"), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AdminAccountsTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
