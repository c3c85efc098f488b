#pragma once

// The record navigator on a grid's rows, and the inputs bound to its current
// row. The current row is held by key (the grid's CurrentKey); a post or a
// delete is applied at once, and the server's refusals show as the grid's
// alert.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "webconsole/toolkit/DBAdvWebGrid.h"

namespace vl {

enum class TNavButton {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel
};

class TIWDBControl;

class TIWDBNavigator : public TIWControl {
  public:
    enum class TMode { Browse, Edit, Insert };

    // The grid may be hidden: the navigator still moves through its rows.
    TIWDBNavigator(std::string name, TTIWDBAdvWebGrid& grid);

    std::vector<TNavButton> VisibleButtons = {
        TNavButton::nbFirst, TNavButton::nbPrior,  TNavButton::nbNext,
        TNavButton::nbLast,  TNavButton::nbInsert, TNavButton::nbDelete,
        TNavButton::nbEdit,  TNavButton::nbPost,   TNavButton::nbCancel};
    std::string ConfirmDelete = "是否要删除当前记录?";
    // "编辑" on no row starts a new one (a table of one row per subject).
    bool EditInsertsWhenEmpty = false;

    // A new row's values before its inputs are filled: the key field (which
    // it must set), ConfigID, defaults.
    std::function<void(std::map<std::string, json>& values)> OnNewRow;
    // After "编辑" or "增加" put the inputs in edit mode.
    std::function<void()> AfterEdit;
    // The inputs' changed values; TPageError refuses the post (an alert, the
    // row stays in edit mode, nothing is sent).
    std::function<void(TGridPost& post)> BeforePost;
    std::function<void()> AfterPost;
    std::function<void()> AfterDelete;
    // After "取消" dropped the new row or the edit.
    std::function<void()> AfterCancel;
    std::function<void()> AfterScroll;  // another row became current

    TMode Mode() const { return mode_; }
    bool Editing() const { return mode_ != TMode::Browse; }
    TTIWDBAdvWebGrid& Grid() { return grid_; }
    // The current row; null when the grid has none (or a new row is edited).
    const TGridDataSet::Row* Current() const;
    // The text a bound input shows for field: the current row's value, or,
    // while inserting, the new row's values.
    std::string FieldText(const std::string& field) const;

    void Click(TNavButton button);
    // Back to browsing without posting (a reload of the grid calls it).
    void Cancel();

    // Bound inputs add themselves.
    void Bind(TIWDBControl* control) { bound_.push_back(control); }

    static const char* Caption(TNavButton button);
    static const char* Code(TNavButton button);

  protected:
    bool WholeClickable() const override { return false; }
    void RenderContent(THtml& html) const override;

  private:
    void Move(TNavButton button);
    void StartEdit(bool insert);
    void Post();
    void Delete();
    void EnableInputs();
    bool Applicable(TNavButton button) const;

    TTIWDBAdvWebGrid& grid_;
    std::vector<TIWDBControl*> bound_;
    TMode mode_ = TMode::Browse;
    std::map<std::string, json> newRow_;  // while inserting
};

// What every bound input shares: its field, its caption for messages, and
// its text while the navigator edits.
class TIWDBControl : public TIWControl {
  public:
    TIWDBControl(std::string name, TIWDBNavigator& navigator, std::string field);

    std::string DataField;
    std::string Caption;  // names the input in messages
    // How the text becomes the stored value (CheckCell's kinds); Text: as typed.
    TEditorKind Kind = TEditorKind::Text;
    bool ReadOnly = false;
    // What the browser lets through: "digits" (0-9 and Enter) or empty.
    std::string KeyFilter;

    // The text shown: the navigator's row while browsing, what was typed
    // while editing.
    std::string Text() const;
    bool TakesValue() const override { return !ReadOnly; }
    void SetValue(const std::string& v) override { text_ = v; }

  protected:
    TIWDBNavigator& Navigator;

  private:
    friend class TIWDBNavigator;
    std::string text_, start_;
};

// A one-line input bound to a field.
class TIWDBEdit : public TIWDBControl {
  public:
    using TIWDBControl::TIWDBControl;

  protected:
    const char* Tag() const override { return "input"; }
    void RenderAttrs(THtml& html) const override;
};

// A multi-line input bound to a field; the browser's CR LF line ends are
// taken as LF.
class TIWDBMemo : public TIWDBControl {
  public:
    using TIWDBControl::TIWDBControl;
    void SetValue(const std::string& v) override;

  protected:
    const char* Tag() const override { return "textarea"; }
    void RenderAttrs(THtml& html) const override;
    void RenderContent(THtml& html) const override;
};

// The picture in a blob field of the current row, served from the session's
// memory under a new address at every showing; not a JPEG, PNG or BMP: no
// picture.
class TIWDBImage : public TIWControl {
  public:
    TIWDBImage(std::string name, TIWDBNavigator& navigator, std::string field,
               TIWUserSession& session);
    std::string DataField;
    std::string AltText;
    void Render(THtml& html) const override;

  private:
    TIWDBNavigator& navigator_;
    TIWUserSession& session_;
};

}  // namespace vl
