#pragma once

// The rules of the print-job road that need no database: the printer port key,
// the paper match, each policy check given its rows, the fee, the quota period
// and the notification text. The job road loads the rows and calls these.

#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/ReasonTags.h"
#include "server/job/JobRecord.h"

namespace vl {

// A policy lookup's answer: pass, refused (the reason is set on the job), or
// no row at the subject's own level (ask its group).
enum class TCheck { Pass, Fail, AskGroup };

// The printer port key from the agent's port name; sets job.PrintServer for a
// printer shared by a print server.
std::string NormalizePrinterPort(const std::string& port, TJobRecord& job);

struct TPaperType {
    std::string PaperTypeID, PaperTypeName;
    int PaperWidth = 0, PaperHeight = 0;
};
// The first paper type within 10 mm of the job's stored size, "Other" when
// none is, empty for an unknown orientation or no paper types.
std::string MatchPaperSize(const std::string& orientation, int paperWidth, int paperHeight,
                           const std::vector<TPaperType>& paperTypes);

// Monitoring and capture: a row only ever switches either off.
struct TMonitorCaptureRow {
    std::string IsMonitored, IsSaveImg;
};
TCheck CheckMonitorCapture(const std::optional<TMonitorCaptureRow>& row, bool groupLevel,
                           TJobRecord& job);

// Allowed users of a printer (tag "[UserInExceptList]") and allowed printers
// of a user ("[PrinterInExceptList]"): the rule, and whether the job's user or
// printer is listed.
TCheck CheckList(const std::optional<std::string>& allowOrDeny, bool listed, bool groupLevel,
                 const char* tag, TJobRecord& job);

// Blocked hours: the header's NoPrintFlag, and whether the current weekday and
// hour are listed.
TCheck CheckPrintTime(const std::optional<std::string>& noPrintFlag, bool hourListed,
                      bool groupLevel, TJobRecord& job);

struct TFileLimitsRow {
    std::string AllowOrDenyAllFile;
    double MaxPages = 0, MaxCost = 0;
    std::string DenyKeywords, DenyPaperTypes, DenyColor, DenyOrientation, DenyDuplex;
};
// Document limits; typeListed: the job's document type is listed for the row.
// jobCost is what the job will cost.
TCheck CheckFileLimits(const std::optional<TFileLimitsRow>& row, bool typeListed, double jobCost,
                       bool groupLevel, TJobRecord& job);

// The weekday 1 (Monday) to 7 (Sunday) of a date.
int WeekDayOf(const LocalDateTime& t);
// The ISO 8601 week number 1 to 53.
int IsoWeekOf(const LocalDateTime& t);
int QuarterOf(const LocalDateTime& t);
std::optional<LocalDateTime> ParseTimeStamp(const std::string& text);

struct TFeeRow {
    std::string FeeMode;
    double GrayFee = 0, ColorFee = 0;
};
struct TFeeItemPrice {
    double GrayFee = 0, ColorFee = 0;
};
// The job's price. paperType: the PaperTypes row named by the job's paper size
// (for "Area" and "Adv"); item: the FeeItem row of that paper type (for
// "Adv"). Sets UnitCost and TotalCost; answers Fail when the price cannot be
// found (the job then costs 0) and writes the event the rules give.
TCheck CalcJobFee(const std::optional<TFeeRow>& row, bool groupLevel,
                  const std::optional<TPaperType>& paperType,
                  const std::optional<TFeeItemPrice>& item, TJobRecord& job);

struct TQuotaRow {
    double QuotaValue = 0;
    std::string QuotaType;
};
// Whether a new quota period has begun between the last update and now.
bool NewQuotaPeriod(const std::string& quotaType, const std::optional<LocalDateTime>& last,
                    const LocalDateTime& now);
// Refills the balance at a new period (a new user starts at the quota value),
// sets NewUserQuotaValue, refuses the job when the balance cannot cover it, and
// zeroes the counts of a refused job.
TCheck CheckQuota(const std::optional<TQuotaRow>& row, bool groupLevel, bool newUser,
                  const LocalDateTime& now, TJobRecord& job);

// The user's message (ReasonSentences and FormatAmount: common/ReasonTags.h).
struct TNotifyRow {
    std::string InUse, NotifyText;
};
std::string NotifyText(const std::vector<TNotifyRow>& rows, const TJobRecord& job, bool& isSuccess);
// The description of a job that passed its check but was not recorded (its
// save failed): it is told as refused, never as printed.
inline constexpr const char* kNotRecordedDesc = "服务器未能记录此任务，请稍后重试";

}  // namespace vl
