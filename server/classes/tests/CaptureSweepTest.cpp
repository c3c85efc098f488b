#include <gtest/gtest.h>
#include <soci/soci.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "server/classes/CaptureSweep.h"
#include "server/testsupport/DatabaseFixture.h"
#include "server/testsupport/ServerFixture.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Capture files whose log rows went while their files stayed (a server
// stopped between a delete's commit and its file removal).
class CaptureSweepTest : public test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        shared_.PrintContentPath = "content";
        RestartDataModule();
    }

    fs::path Content() const { return fs::path(home_.Path()) / "content"; }

    // A file under the content folder (its capture folder unless folder is
    // given), last written age ago.
    fs::path File(const std::string& name, std::chrono::hours age, std::string folder = "-") {
        if (folder == "-") {
            folder = name.front() == '.' ? name.substr(1, 2) : name.substr(0, 2);
        }
        const fs::path path = Content() / folder / name;
        fs::create_directories(path.parent_path());
        test::WriteFile(path, "image bytes");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }

    // Log rows by key, image and PDF name, in one statement per 500.
    void Rows(const std::vector<std::vector<std::string>>& rows) {
        auto lease = DM().Database().Acquire();
        soci::transaction tx(*lease);
        for (size_t at = 0; at < rows.size(); at += 500) {
            std::string sql = "INSERT INTO PrintLogs (JobID, ImgFileName, PdfFileName) VALUES ";
            for (size_t i = at; i < std::min(rows.size(), at + 500); ++i) {
                sql += (i == at ? "('" : ", ('") + rows[i][0] + "', '" + rows[i][1] + "', '" +
                       rows[i][2] + "')";
            }
            *lease << sql;
        }
        tx.commit();
    }

    std::set<std::string> Left() const {
        std::set<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(Content())) {
            if (e.is_regular_file()) {
                left.insert(fs::relative(e.path(), Content()).string());
            }
        }
        return left;
    }
};

TEST_P(CaptureSweepTest, RemovesOldFilesNoRowNamesAndNothingElse) {
    // More rows than one read of the log, the named ones on both sides of it;
    // enough named captures that the unnamed ones are a small share.
    std::vector<std::vector<std::string>> rows;
    std::set<std::string> left;
    rows.push_back({"0-first", "NB0001.jpg", ""});
    for (int i = 0; i < 10050; ++i) {
        std::string image = i % 2 ? "" : "GONE.jpg";
        if (i < 30) {
            image = "KP" + std::to_string(1000 + i) + ".jpg";
            File(image, 30h);
            left.insert("KP/" + image);
        }
        rows.push_back({"job-" + std::to_string(100000 + i), image, ""});
    }
    rows.push_back({"zz-img", "NA0001.jpg", ""});
    rows.push_back({"zz-pdf", "", "PD0001.pdf"});
    // Stored and fetched by the last part of the name.
    rows.push_back({"zz-sub", "sub/SB0001.jpg", ""});
    Rows(rows);
    const std::string hex(32, 'a');
    for (const char* name : {"NA0001.jpg", "NB0001.jpg", "PD0001.pdf", "SB0001.jpg", "OR0001.jpg",
                             "OR0002.jpg", "OS0003.png"}) {
        File(name, 25h);
    }
    File(".OR0004.jpg." + hex + ".part", 48h);  // an upload that never ended
    File("YO0001.jpg", 23h);                    // too young: a job may still name it
    File(".YO0002.jpg." + hex + ".part", 1h);   // an upload that may still run
    File("readme.txt", 48h, "");                // not in a capture folder
    File("LO0001.jpg", 48h, "LON");
    File("xx-other.jpg", 48h, "OR");  // not a name that folder holds

    TCaptureSweep swept = SweepCaptures(DM());
    EXPECT_EQ(swept.Removed, 4u);
    EXPECT_EQ(swept.Kept, 34u);
    left.insert({"NA/NA0001.jpg", "NB/NB0001.jpg", "PD/PD0001.pdf", "SB/SB0001.jpg",
                 "YO/YO0001.jpg", "YO/.YO0002.jpg." + hex + ".part", "readme.txt", "LON/LO0001.jpg",
                 "OR/xx-other.jpg"});
    EXPECT_EQ(Left(), left);
    EXPECT_NE(Log().find("[7835] Error:4 capture files that no print-log row names"),
              std::string::npos)
        << Log();

    // Nothing left to remove: no second event.
    swept = SweepCaptures(DM());
    EXPECT_EQ(swept.Removed, 0u);
    EXPECT_EQ(test::Occurrences(Log(), "[7835]"), 1u);
}

// Many unnamed captures mean the log is not theirs: a new database (no rows)
// or another one on the same capture folder. Then none is taken, and the
// warning says how many and how to take them all the same.
TEST_P(CaptureSweepTest, KeepsThemAllWhenTheLogIsNotTheirs) {
    const struct {
        const char* what;
        int named, unnamed;  // old captures; a row for each named one
        bool anyShare;
        std::size_t removed;
        const char* warning;  // the 7835 warning's text, empty for none
    } cases[] = {
        {"a new database", 0, 50, false, 1,
         "removed none: the print log has no rows, yet {root} holds 50 captures last written "
         "over 24 hours ago"},
        {"a new database, all asked", 0, 50, true, 1, "removed none: the print log has no rows"},
        {"another database", 1, 50, false, 1,
         "removed none: 50 of the 51 captures in {root} last written over 24 hours ago are "
         "named by no print-log row, more than a tenth of them, as when the server runs on "
         "another database than the captures' own. If they are indeed left over, remove them "
         "with VLServer --sweep-captures"},
        {"another database, all asked", 1, 50, true, 51, ""},
        {"a tenth", 9, 1, false, 2, ""},
        {"over a tenth", 8, 1, false, 1, "removed none: 1 of the 9 captures"},
    };
    const std::string root = Content().string() + "/";
    const std::string hex(32, 'b');
    int job = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Content());
        fs::remove(home_ / "Logs/Logs.txt");
        {
            auto lease = DM().Database().Acquire();
            *lease << "DELETE FROM PrintLogs";
        }
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < c.named + c.unnamed; ++i) {
            const std::string name = "CA" + std::to_string(1000 + i) + ".jpg";
            File(name, 30h);
            if (i < c.named) {
                rows.push_back({"job-" + std::to_string(++job), name, ""});
            }
        }
        Rows(rows);
        File(".CA0000.jpg." + hex + ".part", 30h);  // never a capture: always removed

        const TCaptureSweep swept = SweepCaptures(DM(), {.AnyShare = c.anyShare, .Stopping = {}});
        EXPECT_EQ(swept.Removed, c.removed);
        EXPECT_EQ(Left().size(), static_cast<std::size_t>(c.named + c.unnamed + 1) - c.removed);
        std::string warning = c.warning;
        if (auto at = warning.find("{root}"); at != std::string::npos) {
            warning.replace(at, 6, root);
        }
        if (warning.empty()) {
            EXPECT_EQ(Log().find("Warnning"), std::string::npos) << Log();
        } else {
            EXPECT_NE(Log().find("[7835] Warnning:The sweep of capture files " + warning),
                      std::string::npos)
                << Log();
        }
    }
}

TEST_P(CaptureSweepTest, AStopBeforeTheEndRemovesNothing) {
    Rows({{"j1", "NA0001.jpg", ""}});
    const fs::path orphan = File("OR0001.jpg", 48h);
    TCaptureSweep swept = SweepCaptures(DM(), {.Stopping = [] { return true; }});
    EXPECT_EQ(swept.Removed, 0u);
    EXPECT_TRUE(fs::exists(orphan));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CaptureSweepTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
