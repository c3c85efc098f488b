#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/data/DBValues.h"
#include "server/job/JobRecord.h"
#include "server/job/JobRules.h"
#include "server/remote/ServerClass.h"

namespace soci {
class session;
}

namespace vl {

class TDM;

// The print-job road of one agent connection: the setters fill the job record,
// CheckPrintLimit (under the job lock, taken before the call runs) decides,
// Save charges and records the job and gives the lock back, Notify tells the
// user.
class TJob : public TServerObject {
  public:
    using TServerObject::TServerObject;

    void SetFields_PrintLogs(bool _IsDomain, const std::string& _Computer,
                             const std::string& _DomainName, const std::string& _IP,
                             const std::string& _MAC, const std::string& _Document,
                             const std::string& _DocType, int _TotalBytes, int _TotalPages,
                             int _Copies, int _PaperWidth, int _PaperHeight, int _PaperPixelWidth,
                             int _PaperPixelHeight, const std::string& _Orientation,
                             const std::string& _Color, const std::string& _Duplex,
                             const std::string& _ImgFileName, const std::string& _PdfFileName,
                             int _ProjectID, const std::string& _ProjectName);
    void SetFields_Users(const std::string& _UserName, const std::string& _UserType,
                         const std::string& _UserEmail, const std::string& _UserFullName,
                         const std::string& _ClientLanguage, const std::string& _UserPassword);
    void SetFields_Groups(const std::string& _GroupName, const std::string& _GroupType,
                          const std::string& _GroupDesc);
    void SetFields_Printers(const std::string& _PrinterName, const std::string& _PrinterPort,
                            const std::string& _PrinterDesc, int _DPI,
                            const std::string& _PrinterType, const std::string& _PrinterIP);
    void SetFields_PageCount_Copies_ImgFileName(int _TotalPages, int _Copies,
                                                const std::string& _ImgFileName);
    bool CheckPrintLimit(bool& _IsMonitor, bool& _IsCapture);
    bool Save();
    std::string Notify(bool& IsSuccess);

    const TJobRecord& Record() const { return job_; }

    // The user's balance as the check read it, and the commit it was read in.
    struct TBalance {
        TValue LastUpdate;
        double Quota = 0;
        std::shared_ptr<const void> Batch;
    };

  private:
    void Resolve(soci::session& s);
    // The steps of Resolve: each returns the configuration id of the group
    // its row came with, if it came with one.
    std::optional<std::string> ResolvePrinter(soci::session& s);
    std::optional<std::string> ResolveUser(soci::session& s);
    // The configuration ids of the groups and the file type.
    void ResolveConfigIDs(soci::session& s, const std::optional<std::string>& groupConfig,
                          const std::optional<std::string>& printerGroupConfig);
    void CheckPolicies(soci::session& s);
    // Fee header rows by ConfigID (read with the other policy headers), or
    // null to read them here.
    using TFeeHeaders = std::map<std::string, std::vector<TValue>>;
    void PriceJob(soci::session& s, const TFeeHeaders* fees = nullptr);
    void ReleaseLock();
    // The steps of Save, each inside the transaction. SaveUser charges the
    // user and says whether the other totals went with its balance.
    bool SaveUser(TTransaction& tx);
    bool ChargeUser(TTransaction& tx, const TBalance* fromCheck,
                    const std::map<std::string, TQuotaRow>& quotas);
    void InsertUser(TTransaction& tx);
    void SavePrintLog(TTransaction& tx);
    void SaveGroup(TTransaction& tx);
    void SavePrinter(TTransaction& tx, const std::string& otherPort);
    void SavePrinterGroup(TTransaction& tx);
    // The configuration id of a row the save adds.
    std::string NewConfigID();

    TJobRecord job_;
    std::string agentPort_;  // the port name the agent sent; the key is derived anew per check
    bool checked_ = false;   // a check of this connection waits for its save
    bool lookupFailed_ = false;
    bool priced_ = false;  // the check priced this job and its pages did not change since
    bool newPrinter_ = false, newUser_ = false;
    bool recorded_ = false;  // the save of the job checked last committed
    // The user's balance before the job, once the check or the save read it.
    std::optional<double> balanceBefore_;
    std::optional<TBalance> balance_;
    std::string userKey_;  // of the user's kept row, whose balance the save brings up to date
    // Columns of that row: the balance and its last update.
    static constexpr size_t kUserLastUpdate = 5, kUserQuota = 6;
};

TServerClassDef JobClassDef();

// A printer's port name cut to the columns that hold it.
std::string FitPortName(const std::string& port);

}  // namespace vl
