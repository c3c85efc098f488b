// The paper types and the document types: one page, two declarations.

#include "client/ServerProxyClass.h"
#include "common/TextRoutines.h"
#include "webconsole/pages/PageTable.h"
#include "webconsole/pages/settings/SettingsPages.h"
#include "webconsole/toolkit/UserSessionUnit.h"

namespace vl {

namespace {

using enum TColumnType;
using enum TColumnAlign;
using enum TEditorKind;

}  // namespace

// Built once, on the first call, and returned by reference. TTypeListForm keeps that reference in
// decl_, so the function-local static must outlive every paper type form, which it does. Both
// whole-number columns pass an empty string, nullptr and 0 after their editor kind.
const TTypePageDecl& PaperTypeDecl() {
    static const TTypePageDecl decl{
        .Page = {.Name = "PaperTypeForm",
                 .Title = "纸张类型",
                 .ClassName = "TPaperTypes",
                 .Provider = "DSP_PaperTypes",
                 .OutPutTable = [](TRemoteConnection& c,
                                   const std::string&) { TPaperTypesClient(&c).OutPutTable(); },
                 .Columns = {{"纸张名称", "PaperTypeName", ctNormal, taCenter, 33, Text},
                             {"宽度(mm)", "PaperWidth", ctNormal, taCenter, 33, WholeNumber, "",
                              nullptr, 0},
                             {"高度(mm)", "PaperHeight", ctNormal, taCenter, 33, WholeNumber, "",
                              nullptr, 0}},
                 .AddButton = true},
        .KeyField = "PaperTypeID",
        .NameField = "PaperTypeName",
        .CodeField = "PaperTypeCode",
    };
    return decl;
}

// Same shape as the paper declaration, except that CodeField is nullptr, so OnPost copies no code
// for document types.
const TTypePageDecl& FileTypeDecl() {
    static const TTypePageDecl decl{
        .Page = {.Name = "FileTypeForm",
                 .Title = "文档类型",
                 .ClassName = "TFileTypes",
                 .Provider = "DSP_FileTypes",
                 .OutPutTable = [](TRemoteConnection& c,
                                   const std::string&) { TFileTypesClient(&c).OutPutTable(); },
                 .Columns = {{"文档类型", "FileTypeName", ctNormal, taCenter, 33, Text},
                             {"说明", "FileTypeDesc", ctNormal, taCenter, 33, Text}},
                 .AddButton = true},
        .KeyField = "FileTypeID",
        .NameField = "FileTypeName",
        .CodeField = nullptr,
    };
    return decl;
}

std::unique_ptr<TIWAppForm> NewPaperTypeForm(TIWUserSession& session) {
    return std::make_unique<TTypeListForm>(session, PaperTypeDecl());
}

std::unique_ptr<TIWAppForm> NewFileTypeForm(TIWUserSession& session) {
    return std::make_unique<TTypeListForm>(session, FileTypeDecl());
}

// Calls the query button's handler while constructing, so a new page opens with its rows already
// queried.
TTypeListForm::TTypeListForm(TIWUserSession& session, const TTypePageDecl& decl)
    : TDBGridFormBase(session, decl.Page), decl_(decl) {
    ButQueryClick();
}

// Checks that the name is given before anything else, with a message built from that column's
// title. Only a new row gets a fresh GUID string as its key.
void TTypeListForm::OnPost(TGridPost& post) {
    CheckNameGiven(post, decl_.NameField, Column(decl_.NameField).Title + "：不能为空。");
    auto name = post.Values.find(decl_.NameField);
    if (post.IsNew) {
        post.Values[decl_.KeyField] = NewGuidString();
    }
    // The code follows the name at every post.
    if (decl_.CodeField != nullptr) {
        // When the post carries no name, the code is read from the grid's own row, so code and
        // name stay equal. Example: renaming A4 to A4L posts PaperTypeName=A4L, and PaperTypeCode
        // becomes A4L too.
        post.Values[decl_.CodeField] = name != post.Values.end()
                                           ? name->second
                                           : WebDBGrid->DataSet.Value(*post.Row, decl_.NameField);
    }
}

}  // namespace vl
