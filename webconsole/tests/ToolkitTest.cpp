// The toolkit's parts that need no server: posted values against what a page
// shows, the input controls, the tab control, the week grid, the date and
// time controls and the session's resource store.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/Wire.h"
#include "common/tests/TestSupport.h"
#include "webconsole/host/ServerController.h"
#include "webconsole/pages/TimeRange.h"
#include "webconsole/toolkit/ConsoleConfig.h"
#include "webconsole/toolkit/DBAdvWebGrid.h"
#include "webconsole/toolkit/IWInputs.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {
namespace {

// One control of every kind, some of them out of sight.
struct TestPage {
    // Members are built in declaration order, so config comes first: the session keeps a reference
    // to it, and the page is built on the session. The controls after the page use region, tabs
    // and tab0, so moving a line above the member it names would use an unset pointer.
    TConsoleConfig config;
    TIWUserSession session{config, "t", "r"};
    TIWAppForm page{session, "TestPage"};
    // A nullptr parent puts the control straight on the page, outside any region or tab.
    TIWEdit* shown = page.Add<TIWEdit>(nullptr, "EditShown");
    TIWEdit* hidden = page.Add<TIWEdit>(nullptr, "EditHidden");
    TIWEdit* disabled = page.Add<TIWEdit>(nullptr, "EditDisabled");
    TIWRegion* region = page.Add<TIWRegion>(nullptr, "RegionHidden");
    // This edit's own Visible stays true. It is dropped from posted values only because its parent
    // region is hidden in the constructor.
    TIWEdit* inRegion = page.Add<TIWEdit>(region, "EditInHiddenRegion");
    TIWTabControl* tabs = page.Add<TIWTabControl>(nullptr, "TabControl");
    // Pages are indexed in the order they are added, not by the digits in their names, so
    // OnClick("1") later picks tab1 ("监测端口").
    TIWTabPage* tab0 = tabs->AddPage("IWTabControl1Page8", "基本信息");
    TIWTabPage* tab1 = tabs->AddPage("IWTabControl1Page0", "监测端口");
    TIWTabPage* tab2 = tabs->AddPage("IWTabControl1Page1", "计费");
    TIWEdit* onTab0 = page.Add<TIWEdit>(tab0, "EditTab0");
    TIWEdit* onTab1 = page.Add<TIWEdit>(tab1, "EditTab1");
    TIWCheckBox* box = page.Add<TIWCheckBox>(tab0, "CheckBoxInherit");
    TIWRadioGroup* group = page.Add<TIWRadioGroup>(tab0, "RadioGroupQuota");
    TIWRadioButton* allow = page.Add<TIWRadioButton>(tab0, "RadioAllow");
    TIWRadioButton* deny = page.Add<TIWRadioButton>(tab0, "RadioDeny");
    TIWListBox* list = page.Add<TIWListBox>(tab0, "ListBoxMarks");
    TIWFileField* file = page.Add<TIWFileField>(tab0, "FilePicker");
    TIWMemo* note = page.Add<TIWMemo>(tab0, "MemoNote");
    TIWLabel* label = page.Add<TIWLabel>(nullptr, "Label");

    // Every case in the values test depends on this state: one edit hidden, one disabled, the
    // region hidden, the radio group and list limited to their items, and the memo read-only.
    TestPage() {
        hidden->Visible = false;
        disabled->Enabled = false;
        region->Visible = false;
        // Each item is a caption and a value. Only "U" and "M" are accepted as posted values, and
        // "M" is at index 1.
        group->Items = {{"无限制", "U"}, {"月", "M"}};
        group->Value = "U";
        // Linking makes the two a pair, so ticking one unticks the other even when a forged event
        // ticks both.
        LinkRadios({allow, deny});
        allow->Checked = true;
        // Only the values "0" and "4" are accepted; a posted "9" is refused with "Bad value".
        list->Items = {{"打印机", "0"}, {"用户", "4"}};
        // A read-only memo takes no posted value, so posting it reports "No such control" rather
        // than "Bad value".
        note->ReadOnly = true;
    }
};

// Base64 of exactly that many bytes, so the file cases can sit on either side of the limit. 99999
// bytes sent whole pass and 100000 fail, while "size:100000" passes and "size:99999" fails: small
// files must come whole, large ones as their size alone.
std::string B64(size_t bytes) {
    return Base64Encode(std::string(bytes, 'x'));
}

TEST(ToolkitValuesTest, PostedValuesAgainstWhatThePageShows) {
    struct {
        const char* what;
        std::map<std::string, std::string> posted;
        std::string error;
        std::set<std::string> taken;
    } cases[] = {
        {"shown controls", {{"EditShown", "a"}, {"EditTab0", "b"}}, "", {"EditShown", "EditTab0"}},
        {"hidden, disabled, in a hidden region, on a tab not shown: dropped",
         {{"EditHidden", "x"},
          {"EditDisabled", "x"},
          {"EditInHiddenRegion", "x"},
          {"EditTab1", "x"},
          {"EditShown", "a"}},
         "",
         {"EditShown"}},
        {"a control that is not there", {{"EditNowhere", "x"}}, "No such control", {}},
        {"a control that takes no value", {{"Label", "x"}}, "No such control", {}},
        {"a read-only note", {{"MemoNote", "x"}}, "No such control", {}},
        {"box states",
         {{"CheckBoxInherit", "1"}, {"RadioDeny", "0"}},
         "",
         {"CheckBoxInherit", "RadioDeny"}},
        {"a box state that is none", {{"CheckBoxInherit", "on"}}, "Bad value", {}},
        {"a radio value not offered", {{"RadioGroupQuota", "X"}}, "Bad value", {}},
        {"no radio ticked", {{"RadioGroupQuota", ""}}, "", {"RadioGroupQuota"}},
        {"a list item not offered", {{"ListBoxMarks", "9"}}, "Bad value", {}},
        {"one bad value refuses all", {{"EditShown", "a"}, {"ListBoxMarks", "9"}}, "Bad value", {}},
        {"a file's bytes", {{"FilePicker", "data:" + B64(99999) + ":w.jpg"}}, "", {"FilePicker"}},
        {"a file at the limit sent whole",
         {{"FilePicker", "data:" + B64(100000) + ":w.jpg"}},
         "Bad value",
         {}},
        {"a large file's size", {{"FilePicker", "size:100000"}}, "", {"FilePicker"}},
        {"a small file's size alone", {{"FilePicker", "size:99999"}}, "Bad value", {}},
        {"not base64", {{"FilePicker", "data:@@@:w.jpg"}}, "Bad value", {}},
        {"no name part", {{"FilePicker", "data:" + B64(10)}}, "Bad value", {}},
    };
    // A fresh page per case, so no case sees controls changed by an earlier one.
    for (const auto& c : cases) {
        TestPage t;
        // CheckValues only judges the posted map. It returns an error text or the controls it
        // would take with their values; it sets nothing on the controls.
        TPostedValues v = t.page.CheckValues(c.posted);
        EXPECT_EQ(v.Error, c.error) << c.what;
        std::set<std::string> taken;
        // Only the names are compared, in a set, so the order of Taken does not matter.
        for (const auto& [control, value] : v.Taken) {
            taken.insert(control->Name);
        }
        EXPECT_EQ(taken, c.taken) << c.what;
    }
}

TEST(ToolkitValuesTest, BoxesRadiosAndFilesTakeTheirStates) {
    TestPage t;
    // The box state "1" ticks the box; the values test shows that only states like "1" and "0" are
    // accepted, and "on" is refused.
    t.box->SetValue("1");
    EXPECT_TRUE(t.box->Checked);
    // A forged event ticking both of a pair leaves one ticked.
    t.deny->SetValue("1");
    EXPECT_TRUE(t.deny->Checked);
    EXPECT_FALSE(t.allow->Checked);
    t.allow->SetValue("1");
    EXPECT_TRUE(t.allow->Checked);
    EXPECT_FALSE(t.deny->Checked);
    // No radio ticked in the browser keeps the page's choice.
    t.group->SetValue("");
    EXPECT_EQ(t.group->Value, "U");
    // "M" is the second item of the group, so the index is 1.
    t.group->SetValue("M");
    EXPECT_EQ(t.group->ItemIndex(), 1);

    // The form is "data:", the base64 bytes, a colon, then the name. Base64 holds no colon, so
    // every colon after the first one past the bytes stays in the name: here "水印:1.jpg".
    t.file->SetValue("data:" + Base64Encode("\xFF\xD8\xFF\xE0 jpeg") + ":水印:1.jpg");
    EXPECT_TRUE(t.file->Chosen());
    EXPECT_FALSE(t.file->TooLarge());
    EXPECT_EQ(t.file->Bytes(), "\xFF\xD8\xFF\xE0 jpeg");
    EXPECT_EQ(t.file->FileName(), "水印:1.jpg");
    // The "size:" form marks a file too large to send: its size is known, but it has no bytes.
    t.file->SetValue("size:250000");
    EXPECT_TRUE(t.file->TooLarge());
    EXPECT_EQ(t.file->Size(), 250000u);
    EXPECT_TRUE(t.file->Bytes().empty());
    // An empty value clears the choice.
    t.file->SetValue("");
    EXPECT_FALSE(t.file->Chosen());

    // A memo takes the browser's line ends as lines.
    TIWMemo memo("Memo");
    // The CRLF splits into two lines, and neither keeps a carriage return.
    memo.SetValue("打印机:[Printer]\r\n用户:[User]");
    EXPECT_EQ(memo.Lines, (std::vector<std::string>{"打印机:[Printer]", "用户:[User]"}));
}

TEST(ToolkitTabsTest, CaptionsAndOnlyTheActivePage) {
    TestPage t;
    // The first page is active by default, so only its controls are rendered.
    std::string html = t.page.Render();
    // U+00A0 on each side of every caption, never the text "&nbsp".
    for (const char* caption : {"基本信息", "监测端口", "计费"}) {
        EXPECT_NE(html.find(std::string("\u00A0") + caption + "\u00A0"), std::string::npos)
            << caption;
    }
    // The padding is the character itself, so no entity text may appear anywhere on the page.
    EXPECT_EQ(html.find("&nbsp"), std::string::npos);
    EXPECT_NE(html.find("id=\"EditTab0\""), std::string::npos);
    EXPECT_EQ(html.find("id=\"EditTab1\""), std::string::npos);

    // -1 shows whether the callback ran at all.
    int changed = -1;
    t.tabs->OnChange = [&](int page) { changed = page; };
    // The page index arrives as text, as the browser sends it.
    t.tabs->OnClick("1");
    EXPECT_EQ(changed, 1);
    html = t.page.Render();
    EXPECT_EQ(html.find("id=\"EditTab0\""), std::string::npos);
    EXPECT_NE(html.find("id=\"EditTab1\""), std::string::npos);
    // Shown follows the active page, not just the control's own Visible.
    EXPECT_TRUE(t.onTab1->Shown());
    EXPECT_FALSE(t.onTab0->Shown());

    // A hidden page has no caption and cannot be chosen; when the active one
    // is hidden the first visible page shows.
    t.tab1->Visible = false;
    // tab1 was active. Hiding it makes the first visible page, tab0, the one shown.
    EXPECT_EQ(t.tabs->ShownPage(), t.tab0);
    html = t.page.Render();
    EXPECT_EQ(html.find("监测端口"), std::string::npos);
    EXPECT_THROW(t.tabs->OnClick("1"), TPageError);
    // Each must throw: empty, out of range, negative, and trailing characters after a number.
    for (const char* bad : {"", "9", "-1", "1x"}) {
        EXPECT_THROW(t.tabs->OnClick(bad), TPageError) << bad;
    }
}

// Each step marks hours start to stop inclusive on day 1..7 (Monday..Sunday), and counts run on
// from step to step. 2 (Monday 8, 9), then 3 (Sunday 23). The bad steps leave 3: stop before
// start, day 0 or 8, and 22..24, where hour 24 voids the whole step, not just that hour. Then 2
// again (Monday 9 allowed) and finally 26 (2 + 24 Friday hours).
TEST(ToolkitWeekGridTest, HoursOfAWeekday) {
    struct {
        int day, start, stop;
        bool blocked;
        int count;  // blocked hours afterwards
    } steps[] = {
        {1, 8, 9, true, 2},    // Monday 8 and 9
        {7, 23, 23, true, 3},  // Sunday 23
        {3, 20, 5, true, 3},   // stop before start: nothing
        {0, 1, 2, true, 3},    // no such day
        {8, 1, 2, true, 3},    // no such day
        {2, 22, 24, true, 3},  // no such hour
        {1, 9, 9, false, 2},   // Monday 9 allowed again
        {5, 0, 23, true, 26},  // all of Friday
    };
    // One grid carries its state through all the steps, so the expected counts are running totals.
    TIWWeekGrid grid("IWGridTime");
    for (const auto& s : steps) {
        grid.SetHours(s.day, s.start, s.stop, s.blocked);
        // Counts all 7 × 24 = 168 cells.
        int count = 0;
        for (int d = 1; d <= 7; ++d) {
            for (int h = 0; h < 24; ++h) {
                count += grid.Blocked(d, h) ? 1 : 0;
            }
        }
        EXPECT_EQ(count, s.count) << s.day << " " << s.start << "-" << s.stop;
    }
    EXPECT_TRUE(grid.Blocked(1, 8));
    EXPECT_TRUE(grid.Blocked(7, 23));
    // A day outside 1..7 reads as not blocked instead of throwing.
    EXPECT_FALSE(grid.Blocked(0, 8));
    THtml html;
    // The render has one header per weekday and per hour, and each cell carries its state class
    // with data-day and data-hour.
    grid.Render(html);
    const std::string& text = html.Str();
    EXPECT_NE(text.find("<th>星期日</th>"), std::string::npos);
    EXPECT_NE(text.find("<th>23</th>"), std::string::npos);
    EXPECT_NE(text.find("class=\"vl-hour vl-blocked\" data-day=\"1\" data-hour=\"8\""),
              std::string::npos);
    EXPECT_NE(text.find("class=\"vl-hour vl-allowed\" data-day=\"1\" data-hour=\"9\""),
              std::string::npos);
}

// A posted date is read back only when it is a real date within the years
// offered (five around this year); anything else is the page's alert.
TEST(ToolkitDateTimeTest, PostedDatesAreCheckedWhenRead) {
    // With today fixed at 2026-12-11, the years offered run 2021..2031, so 2020 and 2032 are
    // refused. Single-digit months and days are padded ("2021-1-1" becomes "2021-01-01"). A
    // three-digit day, a sign, a leading space, slashes or an extra part are refused.
    test::FixedClock clock({2026, 12, 11, 9, 30, 0});
    struct {
        const char* posted;
        const char* date;  // nullptr: an alert
    } cases[] = {
        {"2026-12-11", "2026-12-11"}, {"2021-1-1", "2021-01-01"}, {"2031-12-31", "2031-12-31"},
        {"2028-2-29", "2028-02-29"},  {"2020-12-31", nullptr},  // a year before the first offered
        {"2032-1-1", nullptr},        {"2027-2-29", nullptr},   // no leap year
        {"2026-4-31", nullptr},       {"2026-13-1", nullptr},     {"2026-0-1", nullptr},
        {"2026-1-0", nullptr},        {"2026-1-32", nullptr},     {"2026-12-", nullptr},
        {"2026-12-11-1", nullptr},    {"2026/12/11", nullptr},    {"+2026-1-1", nullptr},
        {" 2026-1-1", nullptr},       {"2026-01-011", nullptr},   {"", nullptr},
    };
    // A fresh session and page per case, so a bad value from one case cannot leak into the next.
    for (const auto& c : cases) {
        TConsoleConfig config;
        TIWUserSession session(config, "t", "r");
        TIWAppForm page(session, "P");
        TIWDateSelector* date = page.Add<TIWDateSelector>(nullptr, "StartDate");
        date->SetToday();
        EXPECT_EQ(date->DateText(), "2026-12-11");
        // SetValue takes any text; the check happens only when DateText reads it, and it throws
        // TPageError there.
        date->SetValue(c.posted);
        if (c.date == nullptr) {
            EXPECT_THROW(date->DateText(), TPageError) << c.posted;
            // The next good choice is taken again.
            date->SetValue("2030-3-4");
            EXPECT_EQ(date->DateText(), "2030-03-04") << c.posted;
        } else {
            EXPECT_EQ(date->DateText(), c.date) << c.posted;
        }
    }
}

// Today is fixed at 2026-03-07, so the selected marks must fall on 2026, 3 and 7.
TEST(ToolkitDateTimeTest, TheDateChoicesOfferFiveYearsEachWay) {
    test::FixedClock clock({2026, 3, 7, 0, 0, 0});
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    TIWAppForm page(session, "P");
    page.Add<TIWDateSelector>(nullptr, "StopDate")->SetToday();
    const std::string html = page.Render();
    // The offered values of one choice, the selected one marked "*".
    auto offered = [&](const std::string& id) {
        // Takes the text from this choice's id up to its closing select, so options of the other
        // two choices are not counted.
        const size_t from = html.find("id=\"" + id + "\"");
        const std::string select = html.substr(from, html.find("</select>", from) - from);
        std::vector<std::string> values;
        // Group 1 is the numeric value. Group 2 matches only on the selected option, which gets
        // the "*".
        const std::regex option("<option value=\"(\\d+)\"( selected)?>");
        for (std::sregex_iterator it(select.begin(), select.end(), option), end; it != end; ++it) {
            values.push_back((*it)[1].str() + ((*it)[2].matched ? "*" : ""));
        }
        return values;
    };
    // Eleven years, five before and five after the fixed year.
    EXPECT_EQ(offered("StopDate_Year"),
              (std::vector<std::string>{"2021", "2022", "2023", "2024", "2025", "2026*", "2027",
                                        "2028", "2029", "2030", "2031"}));
    const std::vector<std::string> months = offered("StopDate_Month");
    ASSERT_EQ(months.size(), 12u);
    EXPECT_EQ(months.front(), "1");
    EXPECT_EQ(months[2], "3*");
    const std::vector<std::string> days = offered("StopDate_Day");
    ASSERT_EQ(days.size(), 31u);
    // Days start at 1, so index 6 is day 7, the selected one.
    EXPECT_EQ(days[6], "7*");
    EXPECT_EQ(days.back(), "31");
}

// NormalTimeText pads to HH:MM:SS or returns empty. Surrounding spaces are trimmed here, unlike
// dates, which refuse a leading space. Each field must be in range, and exactly three
// colon-separated numbers are needed.
TEST(ToolkitDateTimeTest, TimesOfDayWithSeconds) {
    struct {
        const char* typed;
        const char* time;  // empty: none
    } cases[] = {
        {"0:00:00", "00:00:00"},
        {"23:59:59", "23:59:59"},
        {" 8:30:00 ", "08:30:00"},
        {"12:5:7", "12:05:07"},
        {"24:00:00", ""},
        {"12:60:00", ""},
        {"12:00:60", ""},
        {"12:00", ""},
        {"12:00:00:00", ""},
        {"a:b:c", ""},
        {"-1:00:00", ""},
        {"123:00:00", ""},
        {"12:00:", ""},
        {"12.00.00", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalTimeText(c.typed), c.time) << c.typed;
        TIWTimeEdit edit("StartTime");
        edit.SetValue(c.typed);
        // An empty expected time means TimeText must throw, even though SetValue accepted the
        // text.
        if (*c.time == 0) {
            EXPECT_THROW(edit.TimeText(), TPageError) << c.typed;
        } else {
            EXPECT_EQ(edit.TimeText(), c.time) << c.typed;
        }
    }
}

// The range's texts are whole days by default; a bad bound is an alert, a
// stop before the start is not.
TEST(ToolkitDateTimeTest, TimeRangeTexts) {
    test::FixedClock clock({2026, 12, 11, 15, 0, 0});
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    TIWAppForm page(session, "P");
    // The range adds its date and time controls to the page, which is why CheckValues below takes
    // StartDate, StopDate and StopTime by those names.
    TTimeRange range(page, nullptr);
    TTimeRangeTexts t = range.Texts();
    EXPECT_EQ(t.Start, "2026-12-11 00:00:00");
    EXPECT_EQ(t.Stop, "2026-12-11 23:59:59");
    // What the browser posts goes through the page's check first.
    TPostedValues v = page.CheckValues(
        {{"StartDate", "2026-12-12"}, {"StopDate", "2026-12-1"}, {"StopTime", "7:08:09"}});
    ASSERT_EQ(v.Error, "");
    // The taken values are applied by hand with SetValue; CheckValues itself changes no control.
    for (auto& [control, value] : v.Taken) {
        control->SetValue(value);
    }
    t = range.Texts();
    EXPECT_EQ(t.Start, "2026-12-12 00:00:00");
    // The start keeps its default time, 00:00:00. A stop before the start is returned as posted,
    // not refused.
    EXPECT_EQ(t.Stop, "2026-12-01 07:08:09");
    // A time without seconds passes SetValue but makes Texts throw.
    range.StartTime->SetValue("7:08");
    EXPECT_THROW(range.Texts(), TPageError);
    range.StartTime->SetValue("7:08:00");
    // February 30 is not a real date, so Texts throws even though the times are now good.
    range.StopDate->SetValue("2026-2-30");
    EXPECT_THROW(range.Texts(), TPageError);
}

// An image column shows its icon on the rows the page's hook names, and a
// click names its row by key; a click a row cannot send is refused.
TEST(ToolkitGridTest, ImageColumnIconPerRowAndClickByKey) {
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    TIWAppForm page(session, "P");
    auto* grid = page.Add<TTIWDBAdvWebGrid>(nullptr, "WebDBGrid", session);
    grid->AddColumn("文档", "Document", TColumnType::ctNormal, TColumnAlign::taLeftJustify, 50,
                    TEditorKind::None);
    // The image column binds no field. Its Name is what OnImageClick reports as the column.
    TGridColumn& image = grid->AddColumn("内容", "", TColumnType::ctImage, TColumnAlign::taCenter,
                                         10, TEditorKind::None);
    image.Name = "Content";
    // The hook decides per row. J2 has an empty ImgFileName, so it gets no icon and no click
    // argument.
    image.ShowsImage = [grid](const TGridDataSet::Row& row) {
        return !ValueText(grid->DataSet.Value(row, "ImgFileName")).empty();
    };
    // Rows are named by their JobID values: the click argument and Row.Key both carry "J1", not a
    // row position.
    grid->DataSet.Assign(
        {{"JobID", "string", 32, true},
         {"Document", "string", 255, false},
         {"ImgFileName", "string", 255, false}},
        {{"J1", "a.doc", "3F1.jpg"}, {"J2", "b.doc", ""}, {"J3", "c.doc", "x.png"}});
    grid->Changed();
    std::vector<std::string> clicked;
    grid->OnImageClick = [&](const std::string& column, const TGridDataSet::Row& row) {
        EXPECT_EQ(column, "Content");
        clicked.push_back(row.Key);
    };
    const std::string html = page.Render();
    EXPECT_NE(html.find("data-vl-arg=\"image:J1:4\""), std::string::npos);
    EXPECT_EQ(html.find("image:J2:"), std::string::npos);
    EXPECT_NE(html.find("data-vl-arg=\"image:J3:4\""), std::string::npos);
    // A sort moves the rows; the click still names its row.
    grid->Event("sort:3");
    grid->Event("sort:3");
    grid->Event("image:J1:4");
    grid->Event("image:J3:4");
    EXPECT_EQ(clicked, (std::vector<std::string>{"J1", "J3"}));
    // Refused: a row with no icon, an unknown key, a column that is not the image one, a missing
    // or non-numeric column part, and a verb other than "image".
    for (const char* forged : {"image:J2:4", "image:J9:4", "image:J1:3", "image:J1:9", "image:J1",
                               "link:J1:4", "image:J1:x"}) {
        EXPECT_THROW(grid->Event(forged), TPageError) << forged;
    }
    // None of the forged events reached OnImageClick.
    EXPECT_EQ(clicked.size(), 2u);
}

// The type comes from the leading bytes only. A bitmap needs more than its two-letter mark, only
// the two GIF versions shown are accepted, and SVG text or empty bytes give no type.
TEST(ToolkitResourcesTest, PicturesAreTypedByTheirBytes) {
    struct {
        std::string bytes, type;
    } cases[] = {
        {"\xFF\xD8\xFF\xE0rest", "image/jpeg"},
        {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "image/png"},
        {"BM" + std::string(60, '\0'), "image/bmp"},
        {"BM", ""},  // too short for a bitmap header
        {"GIF89a....", "image/gif"},
        {"GIF87a", "image/gif"},
        {"GIF88a", ""},
        {"<svg onload=alert(1)>", ""},
        {"", ""},
    };
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    for (const auto& c : cases) {
        EXPECT_EQ(PictureType(c.bytes), c.type) << c.bytes;
        // With no file name, the declared "text/html" is not kept: a picture is stored under the
        // type found in its bytes, and bytes with no picture type get no address at all.
        const std::string address = session.AddResource({"text/html", c.bytes, ""});
        if (c.type.empty()) {
            EXPECT_EQ(address, "");
            continue;
        }
        TSessionResource kept;
        ASSERT_TRUE(session.FindResource(address.substr(6), kept)) << address;
        EXPECT_EQ(kept.ContentType, c.type);
        EXPECT_EQ(kept.Bytes, c.bytes);
    }
    // A download keeps its own type; every showing gets a new address.
    const std::string a = session.AddResource({"application/zip", "PK", "x.zip"});
    const std::string b = session.AddResource({"application/zip", "PK", "x.zip"});
    EXPECT_NE(a, b);
    TSessionResource kept;
    ASSERT_TRUE(session.FindResource(a.substr(6), kept));
    EXPECT_EQ(kept.ContentType, "application/zip");
}

TEST(ToolkitResourcesTest, ResourcesDieWithThePageThatMadeThem) {
    TConsoleConfig config;
    TIWUserSession session(config, "t", "r");
    const std::string jpeg = "\xFF\xD8\xFF\xE0";
    // Resources added while a page is shown belong to that page.
    session.Show(std::make_unique<TIWAppForm>(session, "First"));
    const std::string first = session.AddResource({"", jpeg, ""}).substr(6);
    std::string second;
    // What the next page makes while it is built is its own.
    session.Move([&](TIWUserSession& s) {
        second = s.AddResource({"", jpeg, ""}).substr(6);
        return std::make_unique<TIWAppForm>(s, "Second");
    });
    TSessionResource out;
    EXPECT_FALSE(session.FindResource(first, out));
    EXPECT_TRUE(session.FindResource(second, out));
    // A page that fails to open takes its resources along; the shown page keeps its own.
    std::string failed;
    // The TPageError does not leave Move. The shown page stays "Second" with its one resource, and
    // the failed page's resource is gone.
    session.Move([&](TIWUserSession& s) -> std::unique_ptr<TIWAppForm> {
        failed = s.AddResource({"", jpeg, ""}).substr(6);
        throw TPageError("no");
    });
    EXPECT_FALSE(session.FindResource(failed, out));
    EXPECT_TRUE(session.FindResource(second, out));
    EXPECT_EQ(session.ResourceCount(), 1u);
}

// Pictures travel only to the session that holds them: fetched with its token
// (POST), never by address alone; downloads are saved by their address.
TEST(ToolkitResourcesTest, OnlyTheOwningSessionFetchesAPicture) {
    test::TempDir home;
    TConsoleConfig config;
    config.AppPath = home.Path() + "/";
    TIWServerController controller(config);
    // Each GET of "/" starts a new session; the 32 characters after the hidden field are its
    // token.
    auto token = [&] {
        THttpResponse page = controller.Handle({"GET", "/", "", "", ""});
        const std::string field = "id=\"vl_token\" value=\"";
        return page.Body.substr(page.Body.find(field) + field.size(), 32);
    };
    const std::string mine = token(), other = token();
    auto session = controller.FindSession(mine);
    ASSERT_NE(session, nullptr);
    const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
    // A leading slash turns the stored address into a request path.
    const std::string picture = "/" + session->AddResource({"", jpeg, ""});
    const std::string download = "/" + session->AddResource({"application/zip", "PK", "a.zip"});
    auto fetch = [&](const std::string& method, const std::string& path, const std::string& body) {
        return controller.Handle({method, path, "text/plain; charset=utf-8", body, ""});
    };
    struct {
        const char* what;
        std::string method, path, body;
        int status;
    } cases[] = {
        {"the picture with its session's token", "POST", picture, "token=" + mine, 200},
        {"another session's token", "POST", picture, "token=" + other, 404},
        {"no token", "POST", picture, "", 404},
        {"the address alone", "GET", picture, "", 404},
        {"the download by its address", "GET", download, "", 200},
        {"a download is no picture", "POST", download, "token=" + mine, 404},
    };
    for (const auto& c : cases) {
        THttpResponse r = fetch(c.method, c.path, c.body);
        EXPECT_EQ(r.Status, c.status) << c.what;
        // Only the picture's POST returns the stored bytes, typed as JPEG by their content.
        if (c.status == 200 && c.method == "POST") {
            EXPECT_EQ(r.ContentType, "image/jpeg");
            EXPECT_EQ(r.Body, jpeg);
        }
    }
    // Once the page is left the address is dead.
    session->Show(std::make_unique<TIWAppForm>(*session, "Next"));
    EXPECT_EQ(fetch("POST", picture, "token=" + mine).Status, 404);
    // Stops the controller before the temporary home folder is removed.
    controller.Stop();
}

}  // namespace
}  // namespace vl
