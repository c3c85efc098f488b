/*
 * Unit tests for the job rule functions: printer port keys, paper size matching, the policy
 * checks, fee calculation, quota periods and refills, calendar helpers and notification text. Each
 * policy, fee and quota check takes an optional row for the current level and a group flag. With
 * no row and the flag false it answers AskGroup; with the flag true it falls back to a default.
 * Checks write their outcome into the TJobRecord as a bracketed ResultDesc tag and a ResultCode.
 * Every case builds a fresh job from Job(), so no result carries over between cases.
 */
#include "server/job/JobRules.h"

#include <gtest/gtest.h>

#include "common/tests/TestSupport.h"
#include "server/host/Setup.h"

namespace vl {
namespace {

// Baseline job: a successful, monochrome, portrait, single-sided single job; each case overrides
// only the fields it tests.
TJobRecord Job() {
    TJobRecord job;
    job.ResultCode = kSuccess;
    job.Computer = "PC17";
    job.PrinterName = "HP4250";
    job.Color = "N";
    job.Orientation = "P";
    job.Duplex = "N";
    job.TotalJobs = 1;
    return job;
}

// Each row gives port, printer name, expected key and expected PrintServer. A bare address or an
// "IP_" prefix followed by an address yields the address; a suffix after it, or a prefix that is
// not at the start, yields an empty key. A UNC printer name gives its server part, joined to the
// port by "&", and a name with no share part leaves the server empty. Any other port is keyed by
// the job's computer name.
TEST(PrinterPortKeyTest, Cases) {
    struct {
        const char* port;
        const char* printer;
        const char* key;
        const char* printServer;
    } cases[] = {
        {"192.168.1.20", "\\\\PS01\\HP", "192.168.1.20", ""},
        {"IP_192.168.1.20", "HP4250", "192.168.1.20", ""},
        {"IP_192.168.1.20_1", "HP4250", "", ""},
        {"xIP_10.0.0.1", "HP4250", "", ""},  // the text from the fourth character on
        {"LPT1:", "\\\\PS01\\HP4250", "PS01&LPT1:", "PS01"},
        {"LPT1:", "\\\\PS01", "&LPT1:", ""},
        {"USB001", "HP4250", "PC17&USB001", ""},
    };
    for (const auto& c : cases) {
        TJobRecord job = Job();
        job.PrinterName = c.printer;
        EXPECT_EQ(NormalizePrinterPort(c.port, job), c.key) << c.port << " " << c.printer;
        // PrintServer is filled only for a UNC name that has a share part; every other row expects
        // it to stay empty.
        EXPECT_EQ(job.PrintServer, c.printServer) << c.port;
    }
}

// A4 Near is only 2 mm wider than A4, so 221 is 11 mm past A4 but 9 mm past A4 Near: it falls
// outside the first type's tolerance and inside the second. At 235 mm nothing is close enough, so
// the result is "Other". An unknown orientation gives "" rather than "Other", and "L" compares the
// sizes swapped.
TEST(PaperMatchTest, Cases) {
    const std::vector<TPaperType> types = {
        {"1", "A4", 210, 297}, {"2", "A4 Near", 212, 300}, {"3", "A3", 297, 420}};
    struct {
        const char* orientation;
        int width, height;
        const char* expected;
    } cases[] = {
        {"P", 210, 297, "A4"},       // sent 200 × 287
        {"L", 297, 210, "A4"},       // sent 287 × 200, landscape
        {"P", 221, 297, "A4 Near"},  // past A4's tolerance, within the next
        {"P", 235, 297, "Other"},   {"P", 290, 425, "A3"}, {"X", 210, 297, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchPaperSize(c.orientation, c.width, c.height, types), c.expected)
            << c.orientation << c.width << "x" << c.height;
    }
    // An empty type list gives "" rather than "Other".
    EXPECT_EQ(MatchPaperSize("P", 210, 297, {}), "");
}

// The paper types a new database starts with: each size finds its own
// name either way round, never a neighbour within the tolerance.
TEST(PaperMatchTest, TheSetUpsPaperTypesEachMatchTheirOwnSize) {
    // Name serves as both the ID and the display name, so a match can be compared directly with
    // PaperTypeName.
    std::vector<TPaperType> types;
    for (const TSetupPaperType& p : SetupPaperTypes()) {
        types.push_back({p.Name, p.Name, p.Width, p.Height});
    }
    // Pins the setup list at seven entries, so a change to SetupPaperTypes shows up here.
    ASSERT_EQ(types.size(), 7u);
    for (const TPaperType& t : types) {
        // An offset of 10 mm on both sides must still land on the type itself, in portrait and in
        // landscape with the dimensions swapped.
        for (int slack : {-10, 0, 10}) {
            EXPECT_EQ(MatchPaperSize("P", t.PaperWidth + slack, t.PaperHeight + slack, types),
                      t.PaperTypeName)
                << slack;
            EXPECT_EQ(MatchPaperSize("L", t.PaperHeight + slack, t.PaperWidth + slack, types),
                      t.PaperTypeName)
                << slack;
        }
    }
    // An ISO B5 page is taken for B5.
    EXPECT_EQ(MatchPaperSize("P", 176, 250, types), "B5");
}

TEST(PolicyCheckTest, MonitorCaptureOnlySwitchesOff) {
    TJobRecord job = Job();
    job.IsMonitored = job.IsSaveImg = "Y";
    // With no row, the group flag decides between asking the group level and passing.
    EXPECT_EQ(CheckMonitorCapture(std::nullopt, false, job), TCheck::AskGroup);
    EXPECT_EQ(CheckMonitorCapture(std::nullopt, true, job), TCheck::Pass);
    // Rows can only clear flags. The first row turns IsSaveImg off, and the second, though "Y",
    // does not turn it back on. IsMonitored stays "Y" throughout.
    CheckMonitorCapture(TMonitorCaptureRow{"Y", "N"}, false, job);
    CheckMonitorCapture(TMonitorCaptureRow{"Y", "Y"}, false, job);
    EXPECT_EQ(job.IsMonitored, "Y");
    EXPECT_EQ(job.IsSaveImg, "N");
}

// "A" fails only when the user is listed and "D" fails only when not listed. Any other rule value
// passes. With no row, the group flag again chooses between AskGroup and Pass.
TEST(PolicyCheckTest, AllowedLists) {
    struct {
        std::optional<std::string> rule;
        bool listed, group;
        TCheck expected;
    } cases[] = {
        {"A", false, false, TCheck::Pass},         {"A", true, false, TCheck::Fail},
        {"D", false, false, TCheck::Fail},         {"D", true, false, TCheck::Pass},
        {"X", true, false, TCheck::Pass},          {std::nullopt, true, false, TCheck::AskGroup},
        {std::nullopt, false, true, TCheck::Pass},
    };
    for (const auto& c : cases) {
        TJobRecord job = Job();
        EXPECT_EQ(CheckList(c.rule, c.listed, c.group, "[UserInExceptList]", job), c.expected)
            << c.rule.value_or("-") << c.listed;
        // The tag argument is written to ResultDesc only on Fail; a pass leaves it empty.
        EXPECT_EQ(job.ResultDesc, c.expected == TCheck::Fail ? "[UserInExceptList]" : "");
    }
}

// Among these calls only the "Y" rule with both flags true fails. "N" passes even with the second
// flag set, and a missing row asks the group.
TEST(PolicyCheckTest, BlockedHours) {
    TJobRecord job = Job();
    EXPECT_EQ(CheckPrintTime(std::string("N"), true, false, job), TCheck::Pass);
    EXPECT_EQ(CheckPrintTime(std::string("Y"), false, false, job), TCheck::Pass);
    EXPECT_EQ(CheckPrintTime(std::nullopt, true, false, job), TCheck::AskGroup);
    EXPECT_EQ(CheckPrintTime(std::string("Y"), true, true, job), TCheck::Fail);
    // The earlier calls passed, so the [OutOfTime] tag here comes from the failing call.
    EXPECT_EQ(job.ResultDesc, "[OutOfTime]");
}

// Empty strings and zeros mean no limit, so Limits() alone restricts nothing; arguments follow the
// TFileLimitsRow field order.
TFileLimitsRow Limits(std::string rule = "", double maxPages = 0, double maxCost = 0,
                      std::string keywords = "", std::string paper = "", std::string color = "",
                      std::string orientation = "", std::string duplex = "") {
    TFileLimitsRow row;
    row.AllowOrDenyAllFile = rule;
    row.MaxPages = maxPages;
    row.MaxCost = maxCost;
    row.DenyKeywords = keywords;
    row.DenyPaperTypes = paper;
    row.DenyColor = color;
    row.DenyOrientation = orientation;
    row.DenyDuplex = duplex;
    return row;
}

// Zero pages or cost means unlimited. Keywords are split on ";" and matched case-sensitively
// within the document name, so "Salary" passes and empty entries are skipped. Paper types match
// regardless of case. Colour, orientation and duplex deny the value they name. A "D" rule passes
// only a listed file type, yet the page limit still applies after it; an "A" rule refuses a listed
// type.
TEST(PolicyCheckTest, DocumentLimits) {
    struct Case {
        const char* what;
        TFileLimitsRow row;
        bool typeListed;
        int pages;
        std::string document, paper, color, orientation, duplex;
        const char* tag;  // "" passes
    };
    const Case cases[] = {
        {"no limits", Limits(), false, 5, "doc", "A4", "N", "P", "N", ""},
        {"pages within", Limits("", 10), false, 10, "doc", "A4", "N", "P", "N", ""},
        {"pages over", Limits("", 10), false, 11, "doc", "A4", "N", "P", "N", "[OutOfMaxPages]"},
        {"pages no limit", Limits("", 0), false, 999, "doc", "A4", "N", "P", "N", ""},
        {"cost over", Limits("", 0, 1.0), false, 1, "doc", "A4", "N", "P", "N", "[OutOfMaxCost]"},
        {"keyword", Limits("", 0, 0, "salary;secret"), false, 1, "Q3 salary list", "A4", "N", "P",
         "N", "[DenyKeywords]"},
        {"keyword case", Limits("", 0, 0, "salary;secret"), false, 1, "Q3 Salary list", "A4", "N",
         "P", "N", ""},
        {"empty keyword", Limits("", 0, 0, ";;"), false, 1, "doc", "A4", "N", "P", "N", ""},
        {"paper", Limits("", 0, 0, "", "a3"), false, 1, "doc", "A3", "N", "P", "N",
         "[DenyPaperTypes]"},
        {"mono", Limits("", 0, 0, "", "", "N"), false, 1, "doc", "A4", "N", "P", "N", "[DenyMono]"},
        {"color", Limits("", 0, 0, "", "", "Y"), false, 1, "doc", "A4", "Y", "P", "N",
         "[DenyColor]"},
        {"portrait", Limits("", 0, 0, "", "", "", "P"), false, 1, "doc", "A4", "N", "P", "N",
         "[DenyPortrait]"},
        {"landscape", Limits("", 0, 0, "", "", "", "L"), false, 1, "doc", "A4", "N", "L", "N",
         "[DenyLandscape]"},
        {"single", Limits("", 0, 0, "", "", "", "", "N"), false, 1, "doc", "A4", "N", "P", "N",
         "[DenySingle]"},
        {"duplex", Limits("", 0, 0, "", "", "", "", "Y"), false, 1, "doc", "A4", "N", "P", "Y",
         "[DenyDuplex]"},
        {"deny listed", Limits("D"), true, 1, "doc", "A4", "N", "P", "N", ""},
        {"deny not listed", Limits("D"), false, 1, "doc", "A4", "N", "P", "N", "[OutOfFileTypes]"},
        {"deny, pages over", Limits("D", 3), true, 4, "doc", "A4", "N", "P", "N",
         "[OutOfMaxPages]"},
        {"allow listed", Limits("A"), true, 1, "doc", "A4", "N", "P", "N", "[OutOfFileTypes]"},
    };
    for (const Case& c : cases) {
        TJobRecord job = Job();
        job.TotalPages = c.pages;
        job.Document = c.document;
        job.PaperSize = c.paper;
        job.Color = c.color;
        job.Orientation = c.orientation;
        job.Duplex = c.duplex;
        // Every case passes 1.5 and false; only the "cost over" row sets a MaxCost (1.0), and it
        // expects [OutOfMaxCost].
        TCheck answer = CheckFileLimits(c.row, c.typeListed, 1.5, false, job);
        // An empty tag means the case must not fail, and a failing case must also set ResultCode
        // to kFailed.
        EXPECT_EQ(answer == TCheck::Fail, *c.tag != '\0') << c.what;
        EXPECT_EQ(job.ResultDesc, c.tag) << c.what;
        EXPECT_EQ(job.ResultCode, *c.tag ? kFailed : kSuccess) << c.what;
    }
}

TEST(FeeTest, Modes) {
    // VL_HOME points at a temporary directory so the error log written during the cases can be
    // read back at the end.
    test::TempDir home;
    test::ScopedEnv env("VL_HOME", home.Path());
    const TPaperType a4{"A4ID", "A4", 210, 297};
    struct {
        const char* what;
        std::optional<TFeeRow> row;
        bool group;
        std::optional<TPaperType> paper;
        std::optional<TFeeItemPrice> item;
        const char* color;
        int pages;
        double cost;
        TCheck answer;
    } cases[] = {
        {"default mono", std::nullopt, true, {}, {}, "N", 3, 0.6, TCheck::Pass},
        {"default colour", std::nullopt, true, {}, {}, "Y", 3, 1.5, TCheck::Pass},
        {"own level missing", std::nullopt, false, {}, {}, "Y", 3, 0, TCheck::AskGroup},
        {"simple mono", TFeeRow{"Simple", 0.1, 0.8}, false, {}, {}, "N", 6, 0.6, TCheck::Pass},
        {"simple colour", TFeeRow{"Simple", 0.1, 0.8}, false, {}, {}, "Y", 6, 4.8, TCheck::Pass},
        {"area A4", TFeeRow{"Area", 0.01, 0.05}, false, a4, {}, "Y", 1, 0.31185, TCheck::Pass},
        {"area no paper", TFeeRow{"Area", 0.01, 0.05}, false, {}, {}, "Y", 1, 0, TCheck::Pass},
        {"adv", TFeeRow{"Adv"}, false, a4, TFeeItemPrice{0.3, 0.9}, "N", 2, 0.6, TCheck::Pass},
        {"adv no item", TFeeRow{"Adv"}, false, a4, {}, "N", 2, 0, TCheck::Fail},
        {"adv no paper", TFeeRow{"Adv"}, false, {}, {}, "N", 2, 0, TCheck::Fail},
        {"unknown mode", TFeeRow{"Odd", 1, 1}, false, {}, {}, "N", 2, 0, TCheck::Pass},
    };
    for (const auto& c : cases) {
        TJobRecord job = Job();
        job.Color = c.color;
        job.TotalPages = c.pages;
        EXPECT_EQ(CalcJobFee(c.row, c.group, c.paper, c.item, job), c.answer) << c.what;
        // The tolerance absorbs floating rounding in the area product.
        EXPECT_NEAR(job.TotalCost, c.cost, 1e-12) << c.what;
    }
    // Each missing-paper or missing-item case is expected to leave its own numbered error line in
    // the log.
    std::string log = test::ReadFile(home / "Logs/Logs.txt");
    EXPECT_NE(log.find("[8653] Error:PaperType in FeeItem not found"), std::string::npos);
    EXPECT_NE(log.find("[8650] Error:PaperType not found"), std::string::npos);
    EXPECT_NE(log.find("[8651] Error:PaperType not found"), std::string::npos);
}

TEST(QuotaTest, Periods) {
    struct {
        const char* type;
        const char* last;
        LocalDateTime now;
        bool reset;
    } cases[] = {
        {"D", "2024-03-01 23:59:59", {2024, 3, 2, 0, 0, 1}, true},
        {"D", "2024-03-02 08:00:00", {2024, 3, 2, 17, 0, 0}, false},
        {"D", "2024-03-05 08:00:00", {2024, 4, 5, 9, 0, 0}, true},   // a month later, same day
        {"W", "2024-03-03 10:00:00", {2024, 3, 4, 10, 0, 0}, true},  // Sunday, then Monday
        {"W", "2024-03-04 10:00:00", {2024, 3, 10, 10, 0, 0}, false},
        {"W", "2020-12-31 10:00:00", {2021, 1, 3, 10, 0, 0}, false},  // both ISO week 53
        {"M", "2023-03-10 10:00:00", {2024, 3, 2, 10, 0, 0}, true},   // a year later
        {"M", "2024-03-01 00:00:00", {2024, 3, 31, 23, 0, 0}, false},
        {"W", "2024-12-30 10:00:00", {2025, 1, 5, 10, 0, 0}, false},  // ISO week 1 of 2025
        {"Q", "2023-02-01 10:00:00", {2024, 2, 1, 10, 0, 0}, true},
        {"M", "2024-02-29 10:00:00", {2024, 3, 1, 10, 0, 0}, true},
        {"Q", "2024-03-31 10:00:00", {2024, 4, 1, 10, 0, 0}, true},
        {"Q", "2024-01-01 10:00:00", {2024, 3, 31, 10, 0, 0}, false},
        {"Y", "2023-12-31 23:00:00", {2024, 1, 1, 0, 0, 0}, true},
        {"U", "2000-01-01 00:00:00", {2024, 1, 1, 0, 0, 0}, false},
        {"H", "2000-01-01 00:00:00", {2024, 1, 1, 0, 0, 0}, false},
        {"D", "", {2024, 1, 1, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewQuotaPeriod(c.type, ParseTimeStamp(c.last), c.now), c.reset)
            << c.type << " " << c.last;
    }
}

TEST(QuotaTest, RefillRefusalAndNegativeBalances) {
    const LocalDateTime now{2024, 3, 2, 10, 0, 0};
    {
        TJobRecord job = Job();
        job.TotalCost = 1.5;
        job.TotalPages = 3;
        job.CurrentQuota = 1.0;
        job.QuotaLastUpdate = "2024-03-02 09:00:00";
        CheckQuota(TQuotaRow{20, "H"}, false, false, now, job);
        EXPECT_EQ(job.ResultDesc, "[InsufficientQuota]");
        EXPECT_EQ(job.TotalPages, 0);
        EXPECT_EQ(job.TotalCost, 0);
        EXPECT_EQ(job.CurrentQuota, 1.0);
        EXPECT_EQ(job.NewUserQuotaValue, 20);
    }
    {
        // The last update was the previous day, so a "D" row refills the balance to 20 before
        // comparing, and 1.5 then passes.
        TJobRecord job = Job();
        job.TotalCost = 1.5;
        job.CurrentQuota = 1.0;
        job.QuotaLastUpdate = "2024-03-01 09:00:00";
        CheckQuota(TQuotaRow{20, "D"}, false, false, now, job);  // a new day refills first
        EXPECT_EQ(job.ResultCode, kSuccess);
        EXPECT_EQ(job.CurrentQuota, 20);
    }
    {
        TJobRecord job = Job();
        job.TotalCost = 5;
        job.CurrentQuota = 0;
        // With no row the level defers to the group; with the group flag the default lets a cost
        // of 5 through on a zero balance.
        EXPECT_EQ(CheckQuota(std::nullopt, false, false, now, job), TCheck::AskGroup);
        CheckQuota(std::nullopt, true, false, now, job);  // default: 100, unlimited
        EXPECT_EQ(job.ResultCode, kSuccess);
        EXPECT_EQ(job.NewUserQuotaValue, 100);
    }
    {
        TJobRecord job = Job();  // a new user is tested against its starting balance
        job.TotalCost = 5;
        job.CurrentQuota = 0;
        // The final flag marks a new user. The balance is first set to the row's 4, then 5 exceeds
        // it and the job is refused.
        CheckQuota(TQuotaRow{4, "H"}, false, true, now, job);
        EXPECT_EQ(job.ResultDesc, "[InsufficientQuota]");
        EXPECT_EQ(job.CurrentQuota, 4);
    }
}

TEST(CalendarTest, WeekdaysAndIsoWeeks) {
    // WeekDayOf counts Monday as 1 through Sunday as 7. IsoWeekOf follows ISO 8601, so
    // early-January days can fall in week 53 and late-December days in week 1. QuarterOf returns 1
    // to 4.
    EXPECT_EQ(WeekDayOf({2024, 3, 4}), 1);  // Monday
    EXPECT_EQ(WeekDayOf({2024, 3, 10}), 7);
    EXPECT_EQ(IsoWeekOf({2021, 1, 3}), 53);
    EXPECT_EQ(IsoWeekOf({2021, 1, 4}), 1);
    EXPECT_EQ(IsoWeekOf({2024, 12, 30}), 1);
    EXPECT_EQ(IsoWeekOf({2026, 12, 12}), 50);
    EXPECT_EQ(QuarterOf({2024, 12, 1}), 4);
}

TEST(NotifyTextTest, RowsPlaceholdersAndSentences) {
    TJobRecord job = Job();
    job.UserName = "张三";
    // The document name itself contains placeholders, to show which ones get replaced inside
    // substituted text.
    job.Document = "[User] report [TotalPage]";
    job.TotalPages = 6;
    job.Copies = 2;
    job.TotalCost = 0.31185;
    job.CurrentQuota = 99.5;
    job.SubmitTime = "2024-03-03 09:05:07";
    const std::vector<TNotifyRow> rows = {
        {"Y",
         "[Document] by [User]: [ResultCode] [TotalPage]/[Copies] [TotalCost] [Balance] "
         "[PrintTime]"},
        {"Y", "refused: [ResultDesc]"}};
    bool ok = false;
    // Text a value brings in is replaced by the later placeholders only.
    EXPECT_EQ(NotifyText(rows, job, ok),
              "[User] report 6 by 张三: 成功 6/2 0.312 99.500 2024-03-03 09:05:07");
    EXPECT_TRUE(ok);

    job.ResultCode = kFailed;
    job.ResultDesc = "[OutOfTime]";
    // A failed job uses the second row, and [ResultDesc] expands the tag into its descriptive
    // text; ok reports false for a failure.
    EXPECT_EQ(NotifyText(rows, job, ok), "refused: 打印时间不在规定的范围内");
    EXPECT_FALSE(ok);
    // No enabled row gives an empty string. With the failure row disabled, the enabled first row
    // is used instead.
    EXPECT_EQ(NotifyText({{"N", "x"}, {"N", "y"}}, job, ok), "");
    EXPECT_EQ(NotifyText({{"Y", "first"}, {"N", "y"}}, job, ok), "first");
}

}  // namespace
}  // namespace vl
