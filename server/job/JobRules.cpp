/*
 * Holds the rule functions the job check applies to a TJobRecord. Each policy check takes an
 * optional row and a groupLevel flag. A missing row at user level answers AskGroup, so the caller
 * asks again with the group's row; a missing row at group level passes. A refusal writes FAILED
 * and a bracketed tag into the record, and a later refusal overwrites the tag. CalcJobFee fills
 * UnitCost and TotalCost, CheckQuota weighs them against the balance, and NotifyText reads the
 * finished record.
 */
#include "server/job/JobRules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "common/EventLogs.h"
#include "common/NetRoutines.h"
#include "common/ReasonTags.h"
#include "common/TextRoutines.h"
#include "server/base/EventIds.h"

namespace vl {

// Builds the key under which a printer is matched. A bare IPv4 port is kept as it is. A network
// printer name gives "server&port", and any other printer gives "computer&port". For example, the
// name "\\srv\p1" with port "LPT1" gives "srv&LPT1" and sets PrintServer to "srv".
std::string NormalizePrinterPort(const std::string& port, TJobRecord& job) {
    if (IsIPv4Address(port)) {
        return port;
    }
    if (port.find("IP_") != std::string::npos) {
        std::string rest = port.size() > 3 ? port.substr(3) : std::string();
        return IsIPv4Address(rest) ? rest : std::string();
    }
    if (job.PrinterName.find('\\') != std::string::npos) {
        std::string server = job.PrinterName.size() > 2 ? job.PrinterName.substr(2) : std::string();
        size_t slash = server.find('\\');
        server = slash == std::string::npos ? std::string() : server.substr(0, slash);
        job.PrintServer = server;
        return server + "&" + port;
    }
    return job.Computer + "&" + port;
}

// Landscape swaps each type's width and height before comparing, so an "L" job of 297x210 matches
// a type of 210x297.
std::string MatchPaperSize(const std::string& orientation, int paperWidth, int paperHeight,
                           const std::vector<TPaperType>& paperTypes) {
    const bool portrait = orientation == "P";
    if (!portrait && orientation != "L") {
        return {};
    }
    std::string result;
    for (const TPaperType& p : paperTypes) {
        int w = portrait ? p.PaperWidth : p.PaperHeight;
        int h = portrait ? p.PaperHeight : p.PaperWidth;
        // Both sides must be within 10 units of the type. The first match wins; a nonempty list
        // with no match gives "Other", and an empty list gives an empty string.
        if (std::abs(paperWidth - w) <= 10 && std::abs(paperHeight - h) <= 10) {
            return p.PaperTypeName;
        }
        result = "Other";
    }
    return result;
}

namespace {

// Only the last refusal's tag survives, because each call overwrites ResultDesc.
void Refuse(TJobRecord& job, const char* tag) {
    job.ResultCode = kFailed;
    job.ResultDesc = tag;
}

}  // namespace

// Only ever lowers IsMonitored and IsSaveImg to 'N'; a row that says otherwise leaves the record's
// value as it was.
TCheck CheckMonitorCapture(const std::optional<TMonitorCaptureRow>& row, bool groupLevel,
                           TJobRecord& job) {
    if (!row) {
        return groupLevel ? TCheck::Pass : TCheck::AskGroup;
    }
    // Assigned a char, not "N": GCC 12 at -O3 warns falsely (-Wrestrict)
    // about the copy of a one-letter literal into the string.
    if (row->IsMonitored == "N")
        job.IsMonitored = 'N';
    if (row->IsSaveImg == "N")
        job.IsSaveImg = 'N';
    return TCheck::Pass;
}

// "D" denies all except listed entries, and "A" allows all except listed entries. For example, "A"
// with listed set fails, and "A" with listed unset passes.
TCheck CheckList(const std::optional<std::string>& allowOrDeny, bool listed, bool groupLevel,
                 const char* tag, TJobRecord& job) {
    if (!allowOrDeny) {
        return groupLevel ? TCheck::Pass : TCheck::AskGroup;
    }
    TCheck answer = *allowOrDeny == "D" ? TCheck::Fail : TCheck::Pass;
    if (listed) {
        if (*allowOrDeny == "D")
            answer = TCheck::Pass;
        if (*allowOrDeny == "A")
            answer = TCheck::Fail;
    }
    if (answer == TCheck::Fail)
        Refuse(job, tag);
    return answer;
}

// The hour being listed refuses the job only when the flag is set and is not "N".
TCheck CheckPrintTime(const std::optional<std::string>& noPrintFlag, bool hourListed,
                      bool groupLevel, TJobRecord& job) {
    if (!noPrintFlag) {
        return groupLevel ? TCheck::Pass : TCheck::AskGroup;
    }
    if (*noPrintFlag == "N" || !hourListed) {
        return TCheck::Pass;
    }
    Refuse(job, "[OutOfTime]");
    return TCheck::Fail;
}

// Tests pages, cost, keywords, paper, colour, orientation and duplex in that order, returning at
// the first refusal. The file-type rule is settled last.
TCheck CheckFileLimits(const std::optional<TFileLimitsRow>& row, bool typeListed, double jobCost,
                       bool groupLevel, TJobRecord& job) {
    if (!row) {
        return groupLevel ? TCheck::Pass : TCheck::AskGroup;
    }
    TCheck answer = TCheck::Pass;
    const std::string& rule = row->AllowOrDenyAllFile;
    // A deny-all rule refuses at once, so the answer stays Fail unless the type is listed and
    // every later test passes, which restores SUCCESS.
    if (rule == "D") {
        answer = TCheck::Fail;  // lifted below when the type is listed
        Refuse(job, "[OutOfFileTypes]");
    }
    const int maxPages = static_cast<int>(row->MaxPages);
    if (maxPages > 0 && maxPages < job.TotalPages) {
        Refuse(job, "[OutOfMaxPages]");
        return TCheck::Fail;
    }
    if (row->MaxCost > 0 && row->MaxCost < jobCost) {
        Refuse(job, "[OutOfMaxCost]");
        return TCheck::Fail;
    }
    if (!row->DenyKeywords.empty()) {
        TStringList keywords;
        SplitByChar(row->DenyKeywords, ';', keywords);
        for (const std::string& k : keywords) {
            // Keywords are split on ';' and matched case-sensitively anywhere in the document
            // name; empty pieces from doubled separators are skipped.
            if (!k.empty() && job.Document.find(k) != std::string::npos) {
                Refuse(job, "[DenyKeywords]");
                return TCheck::Fail;
            }
        }
    }
    if (!row->DenyPaperTypes.empty()) {
        TStringList types;
        SplitByChar(row->DenyPaperTypes, ';', types);
        const std::string paper = UpperCaseAscii(job.PaperSize);
        for (const std::string& t : types) {
            if (UpperCaseAscii(t) == paper) {
                Refuse(job, "[DenyPaperTypes]");
                return TCheck::Fail;
            }
        }
    }
    if (!row->DenyColor.empty() && row->DenyColor == job.Color) {
        Refuse(job, job.Color == "N" ? "[DenyMono]" : "[DenyColor]");
        return TCheck::Fail;
    }
    if (!row->DenyOrientation.empty() && row->DenyOrientation == job.Orientation) {
        Refuse(job, job.Orientation == "P" ? "[DenyPortrait]" : "[DenyLandscape]");
        return TCheck::Fail;
    }
    if (!row->DenyDuplex.empty() && row->DenyDuplex == job.Duplex) {
        Refuse(job, job.Duplex == "N" ? "[DenySingle]" : "[DenyDuplex]");
        return TCheck::Fail;
    }
    if (typeListed) {
        if (rule == "D") {
            job.ResultCode = kSuccess;
            job.ResultDesc.clear();
            return TCheck::Pass;
        }
        if (rule == "A") {
            Refuse(job, "[OutOfFileTypes]");
            return TCheck::Fail;
        }
    }
    return answer;
}

namespace {

// Maps a day count to 1 (Monday) through 7 (Sunday). Day 0 gives 4 (Thursday), and the +7 keeps
// negative counts in range.
int IsoWeekday(long long days) {
    return static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;
}

int IsoWeeksInYear(int year) {
    // A year has 53 weeks when 1 January or 31 December is a Thursday.
    return IsoWeekday(DaysFromCivil(year, 1, 1)) == 4 ||
                   IsoWeekday(DaysFromCivil(year, 12, 31)) == 4
               ? 53
               : 52;
}

}  // namespace

int WeekDayOf(const LocalDateTime& t) {
    return IsoWeekday(DaysFromCivil(t.Year, t.Month, t.Day));
}

int IsoWeekOf(const LocalDateTime& t) {
    const long long days = DaysFromCivil(t.Year, t.Month, t.Day);
    const int dayOfYear = static_cast<int>(days - DaysFromCivil(t.Year, 1, 1)) + 1;
    // A 1 January that falls on a Friday (weekday 5) gives (1-5+10)/7 = 0, so it belongs to the
    // last week of the year before.
    int week = (dayOfYear - IsoWeekday(days) + 10) / 7;
    if (week < 1)
        return IsoWeeksInYear(t.Year - 1);
    if (week > IsoWeeksInYear(t.Year))
        return 1;
    return week;
}

int QuarterOf(const LocalDateTime& t) {
    return (t.Month - 1) / 3 + 1;
}

// Accepts a date alone or a date with a time. Any other field count fails. Days up to 31 pass for
// every month, and the time fields are not range-checked.
std::optional<LocalDateTime> ParseTimeStamp(const std::string& text) {
    LocalDateTime t;
    t.Hour = t.Minute = t.Second = 0;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.Year, &t.Month, &t.Day, &t.Hour,
                        &t.Minute, &t.Second);
    if (n != 3 && n != 6)
        return std::nullopt;
    if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31)
        return std::nullopt;
    return t;
}

// A missing row at group level falls back to 0.2 per page for mono and 0.5 for colour.
TCheck CalcJobFee(const std::optional<TFeeRow>& row, bool groupLevel,
                  const std::optional<TPaperType>& paperType,
                  const std::optional<TFeeItemPrice>& item, TJobRecord& job) {
    const bool mono = job.Color == "N";
    if (!row) {
        if (!groupLevel)
            return TCheck::AskGroup;
        job.UnitCost = mono ? 0.2 : 0.5;
        job.TotalCost = job.TotalPages * job.UnitCost;
        return TCheck::Pass;
    }
    if (row->FeeMode == "Simple") {
        job.UnitCost = mono ? row->GrayFee : row->ColorFee;
        job.TotalCost = job.TotalPages * job.UnitCost;
    } else if (row->FeeMode == "Area") {
        if (!paperType) {
            job.UnitCost = job.TotalCost = 0;
            WriteErrorLog(kEvtFeeAreaPaper, "PaperType not found");
            return TCheck::Pass;
        }
        job.UnitCost = mono ? row->GrayFee : row->ColorFee;
        // Each paper dimension is divided by 100. For example, 210 by 297 at unit cost 0.1 over 10
        // pages gives 2.97 * 2.1 * 0.1 * 10 = 6.237.
        job.TotalCost = (paperType->PaperHeight / 100.0) * (paperType->PaperWidth / 100.0) *
                        job.UnitCost * job.TotalPages;
    } else if (row->FeeMode == "Adv") {
        // Unlike Area mode, which passes at zero cost, Adv mode without a paper type or a fee item
        // fails the check.
        if (!paperType) {
            job.UnitCost = job.TotalCost = 0;
            WriteErrorLog(kEvtFeeAdvPaper, "PaperType not found");
            return TCheck::Fail;
        }
        if (!item) {
            job.UnitCost = job.TotalCost = 0;
            WriteErrorLog(kEvtFeeAdvItem, "PaperType in FeeItem not found");
            return TCheck::Fail;
        }
        job.UnitCost = mono ? item->GrayFee : item->ColorFee;
        job.TotalCost = job.TotalPages * job.UnitCost;
    } else {
        // A mode the rules do not know prices nothing.
        job.UnitCost = job.TotalCost = 0;
        WriteErrorLog(kEvtFeeFailed, "Unknown fee mode \"" + row->FeeMode + "\"");
    }
    return TCheck::Pass;
}

// Without a last update, no type refills. Neither does the "U" type or any type not listed here.
bool NewQuotaPeriod(const std::string& quotaType, const std::optional<LocalDateTime>& last,
                    const LocalDateTime& now) {
    if (!last) {
        return false;
    }
    // Whole periods: a daily quota refills on every new day, also a month
    // later on the same day of the month.
    auto isoYearWeek = [](const LocalDateTime& t) {
        int week = IsoWeekOf(t);
        int year = t.Year;
        // An early-January week numbered 52 or 53 belongs to the previous ISO year, and a
        // late-December week 1 belongs to the next, so weeks that straddle a year boundary compare
        // equal.
        if (week >= 52 && t.Month == 1)
            --year;
        if (week == 1 && t.Month == 12)
            ++year;
        return std::pair(year, week);
    };
    if (quotaType == "D") {
        return std::tie(last->Year, last->Month, last->Day) !=
               std::tie(now.Year, now.Month, now.Day);
    }
    if (quotaType == "W")
        return isoYearWeek(*last) != isoYearWeek(now);
    if (quotaType == "M")
        return std::pair(last->Year, last->Month) != std::pair(now.Year, now.Month);
    if (quotaType == "Q") {
        return std::pair(last->Year, QuarterOf(*last)) != std::pair(now.Year, QuarterOf(now));
    }
    if (quotaType == "Y")
        return last->Year != now.Year;
    return false;
}

TCheck CheckQuota(const std::optional<TQuotaRow>& row, bool groupLevel, bool newUser,
                  const LocalDateTime& now, TJobRecord& job) {
    if (!row && !groupLevel) {
        return TCheck::AskGroup;
    }
    // A missing row at group level uses quota 100.0 of type "U". That type never refills and never
    // refuses.
    const TQuotaRow quota = row ? *row : TQuotaRow{100.0, "U"};
    if (newUser) {
        // A user without a row starts with the quota of its policy.
        job.CurrentQuota = quota.QuotaValue;
    } else if (!row || !quota.QuotaType.empty()) {
        if (NewQuotaPeriod(quota.QuotaType, ParseTimeStamp(job.QuotaLastUpdate), now)) {
            job.CurrentQuota = quota.QuotaValue;
        }
    }
    job.NewUserQuotaValue = quota.QuotaValue;
    // For example, a balance of 1.0 and a cost of 1.5 refuse the job; a balance that equals the
    // cost passes.
    if (quota.QuotaType != "U" && job.CurrentQuota - job.TotalCost < 0) {
        Refuse(job, "[InsufficientQuota]");
    }
    // Any earlier refusal also zeroes the job, pages, copies and cost, so a refused job charges
    // nothing. The check itself always returns Pass, and the refusal travels in ResultCode.
    if (job.ResultCode != kSuccess) {
        job.TotalJobs = job.TotalPages = job.Copies = 0;
        job.TotalCost = 0;
    }
    return TCheck::Pass;
}

// rows[0] is the text used for every result. rows[1], when in use, replaces it for a refusal. With
// neither in use, the text is empty.
std::string NotifyText(const std::vector<TNotifyRow>& rows, const TJobRecord& job,
                       bool& isSuccess) {
    isSuccess = job.ResultCode == kSuccess;
    std::string text;
    bool taken = false;
    if (!rows.empty() && rows[0].InUse == "Y") {
        text = rows[0].NotifyText;
        taken = true;
    }
    if (rows.size() > 1 && rows[1].InUse == "Y" && !isSuccess) {
        text = rows[1].NotifyText;
        taken = true;
    }
    if (!taken) {
        return {};
    }
    const std::pair<const char*, std::string> values[] = {
        {"[Printer]", job.PrinterName},
        {"[PrinterPort]", job.PrinterPort},
        {"[PrinterServer]", job.PrintServer},
        {"[Computer]", job.Computer},
        {"[User]", job.UserName},
        {"[IP]", job.IP},
        {"[MAC]", job.MAC},
        {"[Document]", job.Document},
        {"[DocType]", job.DocType},
        {"[PrintTime]", job.SubmitTime},
        {"[TotalPage]", std::to_string(job.TotalPages)},
        {"[Copies]", std::to_string(job.Copies)},
        {"[TotalCost]", FormatAmount(job.TotalCost)},
        {"[Balance]", FormatAmount(job.CurrentQuota)},
        {"[ResultCode]", isSuccess ? "成功" : "拒绝"},
        {"[ResultDesc]", ReasonSentences(job.ResultDesc)},
    };
    // Each bracketed placeholder is replaced everywhere in the text. ResultCode becomes a word for
    // success or refusal, and ResultDesc becomes the sentences for its tags.
    for (const auto& [placeholder, value] : values) {
        ReplaceAllText(text, placeholder, value);
    }
    return text;
}

}  // namespace vl
