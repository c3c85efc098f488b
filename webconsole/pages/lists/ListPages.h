#pragma once

// The printer, printer group, user and user group lists, and the pages a
// name link opens.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/GroupNames.h"
#include "webconsole/pages/DBGridFormBase_Unit.h"

namespace vl {

// The group rows a list page looks names up in and offers as choices, in
// the order served.
struct TGroupChoice {
    std::string ID, Name, Type;
};

class TPrinterForm : public TDBGridFormBase {
  public:
    explicit TPrinterForm(TIWUserSession& session);
    std::string ChosenGroupID;

  protected:
    void OnEditRow(const TGridDataSet::Row* row) override;
    void OnPost(TGridPost& post) override;
    void OnLinkClick(const std::string& field, const TGridDataSet::Row& row) override;

  private:
    std::vector<TGroupChoice> groups_;  // CDS_PrinterGroup
    std::map<std::string, std::string> groupNames_;
};

class TPrinterGroupForm : public TDBGridFormBase {
  public:
    explicit TPrinterGroupForm(TIWUserSession& session);

  protected:
    void OnPost(TGridPost& post) override;
    void OnLinkClick(const std::string& field, const TGridDataSet::Row& row) override;
};

class TUserForm : public TDBGridFormBase {
  public:
    explicit TUserForm(TIWUserSession& session);
    std::string ChosenGroupID;

  protected:
    void OnEditRow(const TGridDataSet::Row* row) override;
    void OnPost(TGridPost& post) override;
    void OnLinkClick(const std::string& field, const TGridDataSet::Row& row) override;

  private:
    std::vector<TGroupChoice> groups_;  // CDS_Groups
    std::map<std::string, std::string> groupNames_;
};

class TGroupForm : public TDBGridFormBase {
  public:
    explicit TGroupForm(TIWUserSession& session);

  protected:
    // A new row starts with the domain the listed groups share.
    void OnEditRow(const TGridDataSet::Row* row) override;
    void OnPost(TGridPost& post) override;
    void OnLinkClick(const std::string& field, const TGridDataSet::Row& row) override;

  private:
    // The one domain of the listed groups that have one (letter case of
    // A-Z aside, as jobs compare it); empty when they have none or several.
    std::string SharedDomain() const;
};

const TGridPageDecl& PrinterPageDecl();
const TGridPageDecl& PrinterGroupPageDecl();
const TGridPageDecl& UserPageDecl();
const TGridPageDecl& GroupPageDecl();

// A group post of either list: a new row gets its key (keyField), ConfigID
// and AddDate, and every post its UpdateDate.
void StampGroupPost(TGridPost& post, const std::string& keyField);

}  // namespace vl
