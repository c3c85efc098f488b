#pragma once

// The printer, printer group, user and user group lists, and the pages a
// name link opens.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webconsole/pages/DBGridFormBase_Unit.h"
#include "webconsole/pages/GroupNames.h"

namespace vl {

// The group rows a list page looks names up in and offers as choices, in
// the order served.
struct TGroupChoice {
    std::string ID, Name, Type;
};

class TPrinterForm : public TDBGridFormBase {
  public:
    explicit TPrinterForm(TIWUserSession& session);
    void ButQueryClick();
    TIWEdit* EdtQueryLimitPrinterName = nullptr;
    std::string ChosenGroupID;

  protected:
    void OnEditRow(const TGridDataSet::Row* row) override;
    void OnPost(TGridPost& post) override;
    void OnLinkClick(size_t column, const TGridDataSet::Row& row) override;

  private:
    std::vector<TGroupChoice> groups_;  // CDS_PrinterGroup
    std::map<std::string, std::string> groupNames_;
};

class TPrinterGroupForm : public TDBGridFormBase {
  public:
    explicit TPrinterGroupForm(TIWUserSession& session);
    void ButQueryClick();
    TIWEdit* EdtQueryLimitGroupName = nullptr;
    TIWButton* ButAddAndPost = nullptr;

  protected:
    void OnPost(TGridPost& post) override;
    void OnLinkClick(size_t column, const TGridDataSet::Row& row) override;
};

class TUserForm : public TDBGridFormBase {
  public:
    explicit TUserForm(TIWUserSession& session);
    void ButQueryClick();
    TIWEdit* EdtQueryLimitUserName = nullptr;
    std::string ChosenGroupID;

  protected:
    void OnEditRow(const TGridDataSet::Row* row) override;
    void OnPost(TGridPost& post) override;
    void OnLinkClick(size_t column, const TGridDataSet::Row& row) override;

  private:
    std::vector<TGroupChoice> groups_;  // CDS_Groups
    std::map<std::string, std::string> groupNames_;
};

class TGroupForm : public TDBGridFormBase {
  public:
    explicit TGroupForm(TIWUserSession& session);
    void ButQueryClick();
    TIWEdit* EdtQueryLimitGroupName = nullptr;
    TIWButton* ButAddAndPost = nullptr;

  protected:
    void OnPost(TGridPost& post) override;
    void OnLinkClick(size_t column, const TGridDataSet::Row& row) override;
};

// A group post of either list: the name may not be left empty (a new row
// must have one; message names the column), a new row gets its key (keyField),
// ConfigID and AddDate, and every post its UpdateDate.
void CheckGroupName(const TGridPost& post, const std::string& nameField, const char* message);
void StampGroupPost(TGridPost& post, const std::string& keyField);

}  // namespace vl
