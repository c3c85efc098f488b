/*
 * Holds one print job's fields as the agent's setters, the policy checks and the save pass the
 * record along. Because the record is reused, a field the next job does not set keeps the previous
 * job's value.
 */
#pragma once

#include <string>

namespace vl {

// The job record of one agent connection, reused from job to job.
struct TJobRecord {
    // From the agent.
    std::string Computer, DomainName, IP, MAC, Document, DocType;
    int TotalBytes = 0, TotalPages = 0, Copies = 0;
    std::string SubmitTime, Orientation, PaperSize;
    int PaperWidth = 0, PaperHeight = 0, PaperPixelWidth = 0, PaperPixelHeight = 0;
    std::string Color, Duplex;
    double UnitCost = 0, TotalCost = 0;
    std::string ResultCode, ResultDesc, ImgFileName, PdfFileName;
    int ProjectID = 0;
    std::string ProjectName;
    int VirtualGroupID = 0;
    std::string VirtualGroupName;
    // Resolved by the check.
    std::string PGConfigID, PConfigID, UConfigID, GConfigID, FileTypeID, UserID;
    std::string UserName, UserType, UserEmail;
    int TotalJobs = 0;
    double CurrentQuota = 0;
    std::string QuotaLastUpdate;
    std::string IsDeleted, UserFullName, IsManualAudit, ClientLanguage, UserPassword;
    double NewUserQuotaValue = 0;
    std::string GroupID, GroupName, GroupType, GroupDesc;
    std::string PrinterID, PrinterName, PrinterPort, PrintServer, PrinterDesc;
    int DPI = 0;
    std::string IsCopyConfigFee, PrinterType, PrinterIP, PrinterGroupID;
    std::string IsMonitored, IsSaveImg;
};

// The rules treat any ResultCode other than kSuccess as a refusal; CheckQuota, for one, zeroes the
// job's totals then.
inline constexpr const char* kSuccess = "SUCCESS";
inline constexpr const char* kFailed = "FAILED";

}  // namespace vl
