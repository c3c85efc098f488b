// Long work against a real VLServer: a grid opens from the first packet and
// reads the rest off the request thread; a reading held back by a stopped
// server leaves the session answering; report connections are the session's
// own; an FTP connection the server closed for idleness opens again alone.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/FtpClient.h"
#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/admins/AdminsPages.h"
#include "webconsole/tests/SessionFixture.h"
#include "webconsole/tests/WebFixture.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/DBAdvWebGrid.h"
#include "webconsole/toolkit/LongWork.h"
#include "webconsole/toolkit/PageRoutines.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

constexpr size_t kTypes = 1200;  // more than the first packet

void OpenAdmin(TRemoteConnection& admin, test::TestServer& server) {
    admin.Open("127.0.0.1", server.AppPort(), {{"User_Name", "Admin"}, {"Password", "secret"}});
}

// The administrators' remote-method connections the server lists.
size_t AdminConnections(test::TestServer& server) {
    TRemoteConnection admin;
    OpenAdmin(admin, server);
    TClientInfoClient(&admin).OutPutTable();
    const TDataPacket rows = admin.OpenProvider("TClientInfo", "DSP_ClientInfo");
    const int info = rows.FieldIndex("ServerInfo");
    size_t count = 0;
    for (const auto& row : rows.Rows) {
        count += row.at(static_cast<size_t>(info)) == "管理端" ? 1 : 0;
    }
    return count - 1;  // not this one
}

// Whether every thread of a process is stopped (SIGSTOP reaches each of them
// in its own time).
bool AllThreadsStopped(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        const std::string stat = test::ReadFile(task.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') {
            return false;
        }
    }
    return true;
}

// Resumes a stopped server whatever the test's outcome.
struct Resume {
    test::TestServer& Server;
    ~Resume() { Server.Process().Signal(SIGCONT); }
};

class LongWorkWireTest : public ::testing::Test {
  protected:
    explicit LongWorkWireTest(const std::string& serverFtp = "") : web_("", false, "", serverFtp) {}

    void SetUp() override { session_ = test::LoggedInSession(config_); }

    void AddTypes() {
        json delta = json::array();
        for (size_t i = 0; i < kTypes; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "T%05zu", i);
            delta.push_back(
                {{"op", "insert"},
                 {"values", {{"FileTypeID", NewGuidString()}, {"FileTypeName", name}}}});
        }
        TRemoteConnection admin;
        OpenAdmin(admin, web_.Server());
        TFileTypesClient(&admin).OutPutTable();
        ASSERT_TRUE(admin.Apply("TFileTypes", "DSP_FileTypes", delta).empty());
    }

    // A page with a progress line and a grid of the document types, opened.
    TTIWDBAdvWebGrid* OpenTypes() {
        auto page = std::make_unique<TIWAppForm>(*session_, "TypesPage");
        progress_ = page->Add<TIWWorkProgress>(nullptr, "WorkProgress", session_->Works);
        auto* grid = page->Add<TTIWDBAdvWebGrid>(nullptr, "WebDBGrid", *session_);
        grid->Progress = progress_;
        grid->AddColumn("类型", "FileTypeName", TColumnType::ctNormal, TColumnAlign::taLeftJustify,
                        50, TEditorKind::None);
        session_->Show(std::move(page));
        TFileTypesClient(&session_->Connection()).OutPutTable();
        grid->Open("TFileTypes", "DSP_FileTypes");
        return grid;
    }

    test::WebFixture web_;
    test::ScopedEnv ini_{"VL_INI_DIR", web_.IniDir().Path()};
    TConsoleConfig config_;
    std::unique_ptr<TIWUserSession> session_;
    TIWWorkProgress* progress_ = nullptr;
};

TEST_F(LongWorkWireTest, TheGridShowsTheFirstPacketAndReadsTheRestUpToMaxRows) {
    AddTypes();
    struct Case {
        size_t MaxRows;
        size_t Held;
        bool Cut;
    };
    for (const Case& c :
         {Case{100000, kTypes, false}, Case{1000, 1000, true}, Case{300, 300, true}}) {
        SCOPED_TRACE(c.MaxRows);
        config_.MaxRows = c.MaxRows;
        TTIWDBAdvWebGrid* grid = OpenTypes();
        // The first screen is there before the reading ends.
        EXPECT_LT(grid->DataSet.Rows().size(), kTypes);
        EXPECT_GE(grid->DataSet.Rows().size(), 15u);
        grid->FinishReading();
        EXPECT_EQ(grid->DataSet.Rows().size(), c.Held);
        EXPECT_EQ(grid->DataSet.Cut(), c.Cut);
        EXPECT_FALSE(grid->Partial());
        EXPECT_FALSE(progress_->Work.Running());
    }
}

TEST_F(LongWorkWireTest, SortLastPageAndExportFinishTheReadingFirst) {
    AddTypes();
    for (const char* event : {"sort:3", "last", "export"}) {
        SCOPED_TRACE(event);
        TTIWDBAdvWebGrid* grid = OpenTypes();
        const std::string e = event;
        if (e == "export") {
            grid->Export("TypesPage");
        } else if (e == "last") {
            grid->Event("page:last");
        } else {
            grid->Event(e);
        }
        EXPECT_EQ(grid->View().size(), kTypes);
        if (e == "last") {
            EXPECT_EQ(grid->CurrentPage(), static_cast<int>((kTypes - 1) / 15));
        }
        if (e == "sort:3") {
            // Descending names would put T01199 first; ascending starts at T00000.
            EXPECT_EQ(grid->CellText("FileTypeName", grid->DataSet.Rows()[grid->View().front()]),
                      "T00000");
        }
    }
}

TEST_F(LongWorkWireTest, AReadingHeldBackLeavesTheSessionAnsweringAndAPageSwitchDropsIt) {
    AddTypes();
    // One worker, taken until the server is stopped: the reading then waits
    // on a server that does not answer.
    auto pool = std::make_shared<TWorkPool>(1);
    session_->Works.SetPool(pool);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    pool->Submit([started] { started.wait(); });
    TTIWDBAdvWebGrid* grid = OpenTypes();
    ASSERT_TRUE(grid->DataSet.More());
    const size_t first = grid->DataSet.Rows().size();
    web_.Server().Process().Signal(SIGSTOP);
    Resume resume{web_.Server()};
    ASSERT_TRUE(test::Eventually([&] { return AllThreadsStopped(web_.Server().Process().Pid()); }));
    go.set_value();
    // The reading's turn on the worker: it waits on the stopped server.
    ASSERT_TRUE(test::Eventually([&] { return progress_->Work.State() == TWorkState::Running; }));

    // The page answers: paging the first screen, the progress line.
    EXPECT_TRUE(progress_->Work.Poll());
    grid->Event("page:1");
    EXPECT_EQ(grid->CurrentPage(), 1);
    const std::string html = session_->ActiveForm()->Render();
    EXPECT_NE(html.find("正在读取…… 已读 " + std::to_string(first) + " 行"), std::string::npos)
        << html;
    EXPECT_NE(html.find("data-vl-timer"), std::string::npos);

    // A page switch stops the reading; the new page's call finds the
    // connection still taken by the stuck worker and is told so in time.
    session_->Move([](TIWUserSession& s) { return std::make_unique<TIWAppForm>(s, "Other"); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(session_->Connection(), TPageError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, TIWUserSession::kBusyWait + 2s);

    // Resumed: the dropped reading lets the connection go; it still serves.
    web_.Server().Process().Signal(SIGCONT);
    EXPECT_TRUE(test::Eventually([&] {
        try {
            TFileTypesClient(&session_->Connection()).OutPutTableQuery("FileTypeName = 'T00007'");
            return true;
        } catch (const TPageError&) {
            return false;
        }
    }));
    EXPECT_EQ(session_->Connection().OpenProvider("TFileTypes", "DSP_FileTypes").Rows.size(), 1u);
}

// Every row held deleted in one apply sent from a worker: the rows stay held
// until the step applies it (a poll, or a post waiting for it); a page
// switch drops only the step, the server keeps what it deleted.
TEST_F(LongWorkWireTest, DeleteAllIsLongWorkWhoseRowsGoWhenItsStepRuns) {
    const auto typesOnServer = [&] {
        TRemoteConnection admin;
        OpenAdmin(admin, web_.Server());
        TFileTypesClient(&admin).OutPutTable();
        return admin.OpenProvider("TFileTypes", "DSP_FileTypes").Rows.size();
    };
    for (const char* end : {"poll", "post", "switch"}) {
        SCOPED_TRACE(end);
        AddTypes();
        TTIWDBAdvWebGrid* grid = OpenTypes();
        grid->FinishReading();
        std::vector<std::string> deleted;
        grid->OnDeleted = [&](const std::vector<std::string>& keys) { deleted = keys; };
        grid->DeleteAll();
        EXPECT_TRUE(progress_->Work.Running());
        EXPECT_EQ(grid->View().size(), kTypes);
        const std::string e = end;
        if (e == "switch") {
            session_->Move(
                [](TIWUserSession& s) { return std::make_unique<TIWAppForm>(s, "Other"); });
            EXPECT_TRUE(test::Eventually([&] { return typesOnServer() == 0; }));
            EXPECT_TRUE(deleted.empty());
            continue;
        }
        if (e == "poll") {
            EXPECT_TRUE(progress_->Work.Finish(test::kPatience));
        } else {
            EXPECT_TRUE(grid->ApplyUpdates());
        }
        EXPECT_TRUE(grid->DataSet.Rows().empty());
        EXPECT_TRUE(grid->View().empty());
        EXPECT_EQ(deleted.size(), kTypes);
        EXPECT_EQ(typesOnServer(), 0u);
    }
}

TEST_F(LongWorkWireTest, ReportConnectionsAreTheSessionsOwnUpToFour) {
    AddTypes();
    // The session's main connection alone (AddTypes' own may take a moment
    // to go).
    const size_t before = 1;
    ASSERT_TRUE(test::Eventually([&] { return AdminConnections(web_.Server()) == before; }));
    std::vector<std::shared_ptr<TConnectionLease>> leases;
    for (size_t i = 0; i < kMaxReportConnections; ++i) {
        leases.push_back(session_->LeaseConnection());
    }
    EXPECT_THROW(session_->LeaseConnection(), TPageError);
    for (auto& lease : leases) {
        EXPECT_TRUE(TAdminsClient(&lease->Connection()).OutPutTable());
    }
    EXPECT_EQ(AdminConnections(web_.Server()), before + kMaxReportConnections);

    // A lease's calls leave the main connection's open provider alone.
    TFileTypesClient(&session_->Connection()).OutPutTable();
    TGridDataSet types;
    types.OpenFirst(session_->Connection(), "TFileTypes", "DSP_FileTypes", 100000);
    ASSERT_TRUE(types.More());
    EXPECT_EQ(leases[0]->Connection().OpenProvider("TAdmins", "DSP_Admins").Rows.size(), 1u);
    types.AppendRest(
        TGridDataSet::ReadRest(session_->Connection(), types.Rows().size(), 100000, nullptr));
    EXPECT_EQ(types.Rows().size(), kTypes);

    // One given back is lent again, open: no fifth connection.
    leases.pop_back();
    leases.push_back(session_->LeaseConnection());
    EXPECT_TRUE(leases.back()->Server().SQLConn.Connected());
    EXPECT_EQ(AdminConnections(web_.Server()), before + kMaxReportConnections);

    // Closed with the session (its main connection, one of "before", too):
    // those kept at once, those lent when they come back.
    leases.pop_back();
    session_.reset();
    EXPECT_TRUE(test::Eventually(
        [&] { return AdminConnections(web_.Server()) == before - 1 + kMaxReportConnections - 1; }));
    leases.clear();
    EXPECT_TRUE(test::Eventually([&] { return AdminConnections(web_.Server()) == before - 1; }));
}

// The session's own password changed on its page: the server ends the
// account's other connections, the session's kept report connection among
// them, and that one opens again with the new password at its next lease.
TEST_F(LongWorkWireTest, AKeptReportConnectionOutlivesTheSessionsPasswordChange) {
    auto lease = session_->LeaseConnection();
    ASSERT_TRUE(TAdminsClient(&lease->Connection()).OutPutTable());
    TServerConn& kept = lease->Server();
    lease.reset();

    auto page = std::make_unique<TAdminsChangePWDForm>(*session_, "Admin");
    TAdminsChangePWDForm* change = page.get();
    session_->Show(std::move(page));
    change->EditOldPWD->SetValue("secret");
    change->EditNewPWD->SetValue("secret-2");
    change->EditAgainPWD->SetValue("secret-2");
    change->ButOKClick();
    ASSERT_EQ(session_->Answer().Alert, "更新成功");
    EXPECT_TRUE(test::Eventually([&] { return !kept.SQLConn.Alive(); }));

    lease = session_->LeaseConnection();
    EXPECT_EQ(&lease->Server(), &kept);
    EXPECT_TRUE(TAdminsClient(&lease->Connection()).OutPutTable());
    EXPECT_TRUE(TAdminsClient(&session_->Connection()).OutPutTable());
    EXPECT_EQ(session_->ReportConnections(), 1u);
}

TEST_F(LongWorkWireTest, AReportOnALeaseRunsAsLongWorkAndItsChartIsFetchedThere) {
    auto page = std::make_unique<TIWAppForm>(*session_, "ReportPage");
    progress_ = page->Add<TIWWorkProgress>(nullptr, "WorkProgress", session_->Works);
    TIWImage* image = page->Add<TIWImage>(nullptr, "ImageChart");
    session_->Show(std::move(page));
    auto lease = session_->LeaseConnection();
    progress_->Work.Start("正在统计", [lease, image](TWorkProgress& p) {
        lease->AbortWith(p);
        std::string png;
        if (!TReportsClient(&lease->Connection())
                 .OutPutTable_CountSortUser(1, png, "1900-01-01", "2099-12-31") ||
            !IsChartName(png)) {
            throw TPageError("报表失败");
        }
        auto bytes = std::make_shared<std::string>(lease->FtpClient().Get(png));
        lease->FtpClient().Delete(png);
        return TLongWork::TApply([image, bytes] { image->Source = "chart:" + *bytes; });
    });
    lease.reset();
    ASSERT_TRUE(progress_->Work.Finish(test::kPatience));
    EXPECT_EQ(image->Source.substr(0, 14), "chart:\x89PNG\r\n\x1a\n");
    // The main connection was never taken: its FTP client fetched nothing.
    EXPECT_EQ(session_->ReportConnections(), 1u);
}

TEST_F(LongWorkWireTest, AfterAServerRestartTheCheckOpensBothConnectionsAgain) {
    // The FTP connection closed with the server, and so did the remote-method
    // one, though this side still holds it: both are opened again.
    web_.Server().Stop();
    web_.Server().Start();
    EXPECT_TRUE(test::Eventually([&] { return session_->CheckServerOnLine(); }))
        << session_->FServerConn->ConnError << session_->FServerConn->FtpError;
    EXPECT_TRUE(TAdminsClient(&session_->Connection()).OutPutTable());
}

class FtpIdleTest : public LongWorkWireTest {
  protected:
    FtpIdleTest() : LongWorkWireTest("IdleTimeout=3\n") {}
};

TEST_F(FtpIdleTest, AFetchOpensTheFtpConnectionAgainAloneKeepingTheListing) {
    AddTypes();
    const size_t before = 1;  // the session's main connection
    ASSERT_TRUE(test::Eventually([&] { return AdminConnections(web_.Server()) == before; }));
    TFileTypesClient(&session_->Connection()).OutPutTableQuery("FileTypeName = 'T00042'");
    ASSERT_TRUE(test::Eventually([&] { return !session_->FServerConn->FtpClient.Connected(); }));

    // A chart made on the main connection, fetched after the server closed
    // the idle FTP connection.
    std::string png;
    TReportsClient reports(&session_->Connection());
    ASSERT_TRUE(reports.OutPutTable_CountSortUser(1, png, "1900-01-01", "2099-12-31"));
    TIWImage image("ImageUserSort");
    LoadServerPicture(*session_, image, png);
    EXPECT_FALSE(image.Source.empty());
    EXPECT_TRUE(session_->FServerConn->FtpClient.Connected());

    // And the frame's check after another idle spell: still on line.
    ASSERT_TRUE(test::Eventually([&] { return !session_->FServerConn->FtpClient.Connected(); }));
    EXPECT_TRUE(session_->CheckServerOnLine());
    EXPECT_TRUE(session_->FServerConn->FtpClient.Connected());

    // The same remote-method connection: it still serves what it listed.
    EXPECT_EQ(AdminConnections(web_.Server()), before);
    TRemoteConnection& conn = session_->Connection();
    const TDataPacket listed = conn.OpenProvider("TFileTypes", "DSP_FileTypes");
    ASSERT_EQ(listed.Rows.size(), 1u);
    EXPECT_EQ(listed.Rows[0].at(static_cast<size_t>(listed.FieldIndex("FileTypeName"))), "T00042");
}

}  // namespace
}  // namespace vl
