/*
 * Runs the console as the VLWeb library inside the vlwebhost program and drives it over HTTP. The
 * first test uses the fixture's hosted setup to log in, serve files, refuse a malformed event and
 * stop on SIGTERM. It checks the server's client connections before login, after login and after
 * stop. The second test copies host and library into separate directories with VL_HOME empty, then
 * checks which side supplies settings and which supplies files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "client/RemoteConnection.h"
#include "client/ServerProxyClass.h"
#include "webconsole/tests/WebFixture.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::HtmlOf;
using test::PageState;
using test::PostEvent;
using test::StateOf;

// Counts the server's client connection rows through a fresh Admin connection; callers only
// compare one count with another.
size_t ClientRows(test::TestServer& server) {
    TRemoteConnection admin;
    admin.Open("127.0.0.1", server.AppPort(), {{"User_Name", "Admin"}, {"Password", "secret"}});
    TClientInfoClient(&admin).OutPutTable();
    return admin.OpenProvider("TClientInfo", "DSP_ClientInfo").Rows.size();
}

// The console as VLWeb inside vlwebhost: the hosting interface's structures
// carry the same requests and answers.
TEST(VLWebHostTest, TheLibraryServesTheConsoleThroughItsEntryPoints) {
    test::WebFixture web("", true);
    auto client = web.Client();
    auto first = client.Get("/");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(first->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(first->get_header_value("Connection"), "close");
    PageState login = StateOf(first->body);
    // The page state's token is what PostEvent sends back with each later event.
    ASSERT_EQ(login.Token.size(), 32u);

    // A body longer than what the host passes inline arrives whole.
    const std::string longName(60 * 1024, 'n');
    // The long name is sent to the login button; the page echoing it back in the input's value
    // proves the whole body was read.
    auto refused = PostEvent(client, login, "ButLogin",
                             {{"EditLoginUserName", longName}, {"EditLoginPWD", "secret"}});
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->status, 200) << refused->body.substr(0, 300);
    const std::string html = HtmlOf(refused->body);
    EXPECT_NE(html.find("value=\"" + longName + "\""), std::string::npos);
    EXPECT_NE(html.find("用户名或密码错误 !"), std::string::npos);

    // Taken before the successful login, so one extra row afterwards is the session's own
    // connection.
    const size_t before = ClientRows(web.Server());
    auto ok = PostEvent(client, login, "ButLogin",
                        {{"EditLoginUserName", "Admin"}, {"EditLoginPWD", "secret"}});
    ASSERT_TRUE(ok);
    EXPECT_NE(HtmlOf(ok->body).find("id=\"FormChart\""), std::string::npos);
    // The session's connection; the home page's report connections close
    // once its charts are in.
    EXPECT_TRUE(test::Eventually([&] { return ClientRows(web.Server()) == before + 1; }));

    auto manual = client.Get("/files/help/help.pdf");
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->status, 200);
    EXPECT_EQ(manual->get_header_value("Content-Type"), "application/pdf");
    // Files under Temp are not served, even though Files/ is.
    EXPECT_EQ(client.Get("/files/Temp/picture.png")->status, 404);
    // A body with a bare token and a plain-text type is refused with 400, not treated as an event.
    auto bad = client.Post("/event", "token=x", "text/plain; charset=utf-8");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    // TerminateExtension ends the sessions and their connections.
    EXPECT_EQ(web.StopWeb(SIGTERM), 0);
    EXPECT_TRUE(test::Eventually([&] { return ClientRows(web.Server()) == before; }));
    EXPECT_NE(web.Web().Stdout().find("vlwebhost stopped"), std::string::npos);
}

// Without VL_HOME: Config.ini beside the host program, Files/ beside the library.
TEST(VLWebHostTest, SettingsBesideTheHostFilesBesideTheLibrary) {
    test::TempDir hostDir, libDir;
    // Host and library sit in different directories, so each file found proves which directory it
    // was looked up in.
    fs::copy_file(VLWEBHOST_PATH, hostDir / "vlwebhost");
    fs::copy_file(VLWEB_PATH, libDir / "VLWeb.so");
    fs::permissions(hostDir / "vlwebhost", fs::perms::owner_all);
    test::WriteFile(hostDir / "Config.ini", "[Web]\nPurgeInterval=1\n");
    fs::create_directories(libDir / "Files/Temp");
    test::WriteFile(libDir / "Files/own.txt", "beside the library");
    test::WriteFile(libDir / "Files/Temp/old.png", "x");
    // UTIME_OMIT keeps the access time; only the modification time is set back, so the purge sees
    // the file as old.
    const timespec old[2] = {{0, UTIME_OMIT}, {1577836800, 0}};  // 2020-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, (libDir / "Files/Temp/old.png").c_str(), old, 0), 0);

    const auto port = test::FreeLoopbackPort(SOCK_STREAM);
    // VL_HOME is set empty and the host runs from its own directory.
    test::ChildProcess host(
        {hostDir / "vlwebhost", "--library", libDir / "VLWeb.so", "--port", std::to_string(port)},
        {{"VL_HOME", ""}}, hostDir.Path());
    httplib::Client client("127.0.0.1", port);
    // Waits until the host answers at all before the real checks.
    ASSERT_TRUE(test::Eventually([&] { return static_cast<bool>(client.Get("/vl.css")); }))
        << host.Stderr();
    auto own = client.Get("/files/own.txt");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->body, "beside the library");
    // The purge interval of the host's Config.ini, on the library's Files/Temp.
    EXPECT_TRUE(test::Eventually([&] { return !fs::exists(libDir / "Files/Temp/old.png"); }));
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitExit(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace vl
