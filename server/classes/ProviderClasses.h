#pragma once

#include <string>

#include "server/classes/Listing.h"
#include "server/data/DataModule.h"

namespace vl {

// The table provider classes. Each listing method keeps its
// condition in this connection's instance; the provider runs it when the same
// connection opens it, so listings of different connections never meet.
// Changes come back through the provider, rows found by their key in the table.

// The rules of a change to Groups, wherever it comes from: the temporary user
// group is not deleted, and no two groups share a name and type (the lists
// and the sync tool find a group by them). Jobs find a user through his
// group's domain, so a group is written only with a domain (an insert must
// give one), and a group that still has users is not deleted. Throws, with
// the text to show, to refuse the change.
void CheckGroupChange(TTransaction& tx, const std::string& op, const TValue& key,
                      TFieldValues& values);
// The same refusal of an empty domain, for a change that names its groups
// otherwise (the sync tool's updates by name).
void CheckGroupDomain(const std::string& domain);
// A change of a user's GroupID moves him only to a group that exists and
// has the domain of his group (a user whose group is gone may go anywhere).
void CheckUserMove(TTransaction& tx, const TValue& userID, const TFieldValues& values);

class TGroups : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutTable(const std::string& _GroupName);
};

class TUsers : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutTable(const std::string& _UserName);
    // A condition on the columns of Users (see ParseCondition); a refused one
    // is a remote error and leaves the listing empty.
    bool OutPutTableQuery(const std::string& QueryStr);
};

class TPrinters : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutTable(const std::string& _PrinterName);
    bool OutPutTableQuery(const std::string& QueryStr);
    bool OutPutTable_MonitorPort(const std::string& _PrinterID);
    // Fee and the fee-item query have no PrinterID field: always 8805/8806 and
    // false (no page calls them).
    bool OutPutTable_Fee(const std::string& _PrinterID);
    bool OutPutTable_FeeItem(const std::string& _PrinterID);
};

class TPrinterGroup : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutTable(const std::string& _PrinterGroupName);
    // The ConfigID of printer ("P") or printer group ("PG") _ID; empty text
    // when there is no such row or ForWho is another code.
    std::string GetForWhoConfigID(const std::string& _ID, const std::string& ForWho);
};

// Page marks, image watermarks and ink saving: one class each, same methods.
class TPrinterConfigRows : public TListingObject {
  public:
    TPrinterConfigRows(TSessionContext& session, const char* table, const char* provider)
        : TListingObject(session), table_(table), provider_(provider) {}

  protected:
    // OutPutTable: the rows of _ConfigID.
    bool DoOutPutTable(const std::string& _ConfigID);
    // Save: with IsInherit, deletes the rows of _ConfigID in one transaction
    // and rewrites the table's snapshot after the commit; an empty _ConfigID
    // is refused. Without, nothing: the rows come through the provider.
    bool DoSave(const std::string& _ConfigID, bool IsInherit);

  private:
    const char* table_;
    const char* provider_;
};

class TPageMark : public TPrinterConfigRows {
  public:
    explicit TPageMark(TSessionContext& s) : TPrinterConfigRows(s, "PageMark", "DSP_PageMark") {}
    bool OutPutTable(const std::string& _ConfigID) { return DoOutPutTable(_ConfigID); }
    bool Save(const std::string& _ConfigID, bool IsInherit) { return DoSave(_ConfigID, IsInherit); }
};
class TWaterMark : public TPrinterConfigRows {
  public:
    explicit TWaterMark(TSessionContext& s) : TPrinterConfigRows(s, "WaterMark", "DSP_WaterMark") {}
    bool OutPutTable(const std::string& _ConfigID) { return DoOutPutTable(_ConfigID); }
    bool Save(const std::string& _ConfigID, bool IsInherit) { return DoSave(_ConfigID, IsInherit); }
};
class TInkSave : public TPrinterConfigRows {
  public:
    explicit TInkSave(TSessionContext& s) : TPrinterConfigRows(s, "InkSave", "DSP_InkSave") {}
    bool OutPutTable(const std::string& _ConfigID) { return DoOutPutTable(_ConfigID); }
    bool Save(const std::string& _ConfigID, bool IsInherit) { return DoSave(_ConfigID, IsInherit); }
};

class TPaperTypes : public TListingObject {
  public:
    using TListingObject::TListingObject;
    bool OutPutTable();
};

TServerClassDef GroupsClassDef();
TServerClassDef UsersClassDef();
TServerClassDef PrintersClassDef();
TServerClassDef PrinterGroupClassDef();
TServerClassDef PageMarkClassDef();
TServerClassDef WaterMarkClassDef();
TServerClassDef InkSaveClassDef();
TServerClassDef PaperTypesClassDef();

// A condition text of a listing method without a handler of its own: the
// condition, or (refused) the listing is emptied and a remote error thrown.
TCondition ConditionOrRemoteError(TListingObject& self, const std::string& provider,
                                  const std::string& text, const TTableDef& table);

}  // namespace vl
