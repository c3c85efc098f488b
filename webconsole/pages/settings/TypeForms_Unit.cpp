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

const TTypePageDecl& PaperTypeDecl() {
    static const TTypePageDecl decl{
        "PaperTypeForm",
        "纸张类型",
        "TPaperTypes",
        "DSP_PaperTypes",
        "PaperTypeID",
        "PaperTypeName",
        "PaperTypeCode",
        {{"纸张名称", "PaperTypeName", Text, 33},
         {"宽度(mm)", "PaperWidth", WholeNumber, 33, 0},
         {"高度(mm)", "PaperHeight", WholeNumber, 33, 0}},
        [](TRemoteConnection& c) { TPaperTypesClient(&c).OutPutTable(); }};
    return decl;
}

const TTypePageDecl& FileTypeDecl() {
    static const TTypePageDecl decl{
        "FileTypeForm",
        "文档类型",
        "TFileTypes",
        "DSP_FileTypes",
        "FileTypeID",
        "FileTypeName",
        nullptr,
        {{"文档类型", "FileTypeName", Text, 33}, {"说明", "FileTypeDesc", Text, 33}},
        [](TRemoteConnection& c) { TFileTypesClient(&c).OutPutTable(); }};
    return decl;
}

std::unique_ptr<TIWAppForm> NewPaperTypeForm(TIWUserSession& session) {
    return std::make_unique<TTypeListForm>(session, PaperTypeDecl());
}

std::unique_ptr<TIWAppForm> NewFileTypeForm(TIWUserSession& session) {
    return std::make_unique<TTypeListForm>(session, FileTypeDecl());
}

TTypeListForm::TTypeListForm(TIWUserSession& session, const TTypePageDecl& decl)
    : TDBGridFormBase(session, decl.Name), decl_(decl) {
    Title = std::string("Vellumark - ") + decl.Title;
    ButAddAndPost =
        AddButton(IWRegion2, "ButAddAndPost", "增加", "vl-button vl-tool", [this] { AppendRow(); });
    for (const auto& c : decl.Columns) {
        AddGridColumn(c.Title, c.Field, ctNormal, taCenter, c.Width, c.Editor).Minimum = c.Minimum;
    }
    decl.OutPutTable(Connection());
    OpenDataSet(decl.ClassName, decl.Provider);
}

void TTypeListForm::OnPost(TGridPost& post) {
    const std::string nameField = decl_.NameField;
    auto name = post.Values.find(nameField);
    if ((post.IsNew && name == post.Values.end()) ||
        (name != post.Values.end() && Trim(ValueText(name->second)).empty())) {
        throw TPageError(decl_.Columns[0].Title + std::string("：不能为空。"));
    }
    if (post.IsNew) {
        post.Values[decl_.KeyField] = NewGuidString();
    }
    // The code follows the name at every post.
    if (decl_.CodeField != nullptr) {
        post.Values[decl_.CodeField] = name != post.Values.end()
                                           ? name->second
                                           : WebDBGrid->DataSet.Value(*post.Row, decl_.NameField);
    }
}

}  // namespace vl
