#pragma once

#include <optional>
#include <string>

#include "server/classes/Listing.h"

namespace vl {

// The policy configuration classes. _ID and ForWho name the
// subject ("U" user, "G" user group, "P" printer, "PG" printer group); its
// ConfigID keys the policy rows. A subject that does not exist, a code the
// class does not take, or an empty ConfigID is refused (event, false), and so
// is a save whose numbers or items are out of range: nothing of it is written.
// A save writes header and items in one transaction; a header table holds at
// most one row per ConfigID and a save replaces it. A reading method that
// answers false leaves its provider serving no rows.

class TConfigPrinter : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutUserList(const std::string& _ID, const std::string& ForWho,
                        std::string& _AllowOrDeny);
    bool SaveConfigPrinter(const std::string& _ID, const std::string& ForWho,
                           const std::string& _AllowOrDeny, const std::string& _UserIDs,
                           bool IsInherit);
};

class TConfigUser : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutPrinterList(const std::string& _ID, const std::string& ForWho,
                           std::string& _AllowOrDeny);
    bool SaveConfigUser(const std::string& _ID, const std::string& ForWho,
                        const std::string& _AllowOrDeny, const std::string& _PrinterIDs,
                        bool IsInherit);
};

class TConfigFileType : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutFileTypeList(const std::string& _ID, const std::string& ForWho,
                            std::string& _AllowOrDeny, double& _MaxFileSize, double& _MaxPages,
                            double& _MaxCost, std::string& _DenyKeywords,
                            std::string& _DenyPaperTypes, std::string& _DenyColor,
                            std::string& _DenyOrientation, std::string& _DenyDuplex);
    bool SaveConfigFileType(const std::string& _ID, const std::string& ForWho,
                            const std::string& _AllowOrDeny, const std::string& _FileTypeIDs,
                            double _MaxFileSize, double _MaxPages, double _MaxCost,
                            const std::string& _DenyKeywords, const std::string& _DenyPaperTypes,
                            const std::string& _DenyColor, const std::string& _DenyOrientation,
                            const std::string& _DenyDuplex, bool IsInherit);
};

class TConfigTime : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutConfigTime(const std::string& _ID, const std::string& ForWho,
                          std::string& _NoPrintFlag);
    // _WeekDayTimes: "weekday-hour;" items, weekday 1 to 7, hour 0 to 23.
    bool SaveConfigTime(const std::string& _ID, const std::string& ForWho,
                        const std::string& _NoPrintFlag, const std::string& _WeekDayTimes,
                        bool IsInherit);
};

class TConfigQuota : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutConfigQuota(const std::string& _ID, const std::string& ForWho, double& _QuotaValue,
                           std::string& _QuotaType);
    bool SaveConfigQuota(const std::string& _ID, const std::string& ForWho, double _QuotaValue,
                         const std::string& _QuotaType, bool IsInherit);
};

class TConfigFee : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutConfigFee(const std::string& _ID, const std::string& ForWho, std::string& _FeeMode,
                         double& _GrayFee, double& _ColorFee);
    // _PaperTypesIDs: "PaperTypeID&gray&colour;" items, written for "Adv" only.
    bool SaveConfigFee(const std::string& _ID, const std::string& ForWho,
                       const std::string& _FeeMode, const std::string& _PaperTypesIDs,
                       double _GrayFee, double _ColorFee, bool IsInherit);

    // The ConfigID whose fee items Dsp_ConfigFeeItem serves, if any.
    const std::optional<std::string>& FeeItemConfigID() const { return feeItemConfigID_; }

  private:
    std::optional<std::string> feeItemConfigID_;
};

class TConfigMonitorCapture : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutConfig(const std::string& _ID, const std::string& ForWho, std::string& _IsMonitor,
                      std::string& _IsCapture);
    bool SaveConfig(const std::string& _ID, const std::string& ForWho,
                    const std::string& _IsMonitor, const std::string& _IsCapture, bool IsInherit);
};

class TFileTypes : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutTable();
    // A condition on the columns of FileTypes; refused: a remote error.
    bool OutPutTableQuery(const std::string& QueryStr);
};

class TNotify : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutTable();
};

TServerClassDef ConfigPrinterClassDef();
TServerClassDef ConfigUserClassDef();
TServerClassDef ConfigFileTypeClassDef();
TServerClassDef ConfigTimeClassDef();
TServerClassDef ConfigQuotaClassDef();
TServerClassDef ConfigFeeClassDef();
TServerClassDef ConfigMonitorCaptureClassDef();
TServerClassDef FileTypesClassDef();
TServerClassDef NotifyClassDef();

}  // namespace vl
