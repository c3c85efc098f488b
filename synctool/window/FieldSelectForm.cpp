/*
 * Builds the import-file column dialog by hand, with fixed geometry, named children and texts from
 * the language table. It then fills three drop-downs with the cells of one previewed row of the
 * file. rgSelectClick is the one fill path: the radio group, the constructor and EncodingChosen
 * all call it, and each call reads the file again through PreviewImportFile with the current
 * gv_.FileEncoding. NameIndex and the other getters therefore return positions within that preview
 * row. broken_ gates OK, and only a change of encoding clears it.
 */
#include "synctool/window/FieldSelectForm.h"

#include <QButtonGroup>
#include <QGroupBox>

#include "synctool/sources/ImportFile.h"

namespace vl::sync {

TfrmFieldSelect::TfrmFieldSelect(TGlobalVar& gv, const TLanguage& lang, QWidget* parent)
    : QDialog(parent, Qt::Tool), gv_(gv) {
    setObjectName("frmFieldSelect");
    setFixedSize(304, 312);
    auto texts = FieldSelectTexts(lang);
    auto text = [&](const char* name) { return QString::fromStdString(texts[name]); };
    setWindowTitle(text("Caption"));
    auto label = [&](const char* name, int x, int y, int w, int h) {
        auto* l = new QLabel(text(name), this);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(x, y, w, h);
        return l;
    };
    label("lbFieldDesc", 8, 8, 288, 36);
    auto* rgSelect = new QGroupBox(this);
    rgSelect->setObjectName("rgSelect");
    rgSelect->setGeometry(8, 46, 287, 46);
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        // The button ids 0 and 1 are the choice idClicked passes to rgSelectClick, so the first
        // label means "data" and the second "heading".
        choices_[i] = new QRadioButton(text(i == 0 ? "rgSelect.0" : "rgSelect.1"), rgSelect);
        choices_[i]->setObjectName(QString("rgSelect%1").arg(i));
        choices_[i]->setGeometry(8 + i * 140, 14, 134, 22);
        group->addButton(choices_[i], i);
    }
    label("lbSelectDesc", 8, 98, 288, 40);
    auto combo = [&](const char* name, int y) {
        auto* c = new QComboBox(this);
        c->setObjectName(name);
        c->setGeometry(71, y, 225, 21);
        c->setEditable(false);
        return c;
    };
    label("lbName", 21, 149, 48, 16);
    cbxName_ = combo("cbxName", 146);
    label("lbFullName", 21, 185, 48, 16);
    cbxFullName_ = combo("cbxFullName", 182);
    label("lbGroup", 21, 221, 48, 16);
    cbxGroup_ = combo("cbxGroup", 218);
    // The encoding of a text file, as found; the operator may choose another.
    label("lbEncoding", 21, 251, 48, 16);
    cbxEncoding_ = combo("cbxEncoding", 248);
    for (const char* encoding : kImportEncodings) {
        cbxEncoding_->addItem(encoding);
    }
    // Only a CSV file can be read in another encoding; for any other type the list stays disabled.
    cbxEncoding_->setEnabled(gv_.FileExt == "CSV");
    btnOK_ = new QPushButton(text("btnOK"), this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setGeometry(131, 279, 75, 25);
    auto* btnCancel = new QPushButton(text("btnCancel"), this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(219, 279, 75, 25);
    connect(btnOK_, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(group, &QButtonGroup::idClicked, this, &TfrmFieldSelect::rgSelectClick);
    choices_[0]->setChecked(true);
    // setChecked does not emit idClicked, so the first fill is done here by hand.
    rgSelectClick(0);
    // Connected after the first fill, and activated fires only on the operator's choice, so
    // setCurrentText in rgSelectClick never calls back into EncodingChosen.
    connect(cbxEncoding_, &QComboBox::activated, this, &TfrmFieldSelect::EncodingChosen);
}

void TfrmFieldSelect::EncodingChosen(int index) {
    gv_.FileEncoding = cbxEncoding_->itemText(index).toStdString();
    broken_ = false;  // a file unreadable in one encoding may read in another
    // The stored choice_ is reused because an encoding change must not change the heading choice.
    rgSelectClick(choice_);
}

void TfrmFieldSelect::rgSelectClick(int choice) {
    choice_ = choice;
    for (QComboBox* c : {cbxName_, cbxFullName_, cbxGroup_}) {
        c->clear();
    }
    try {
        // The shown encoding is set from gv_.FileEncoding after the preview, so it shows whatever
        // the preview left there.
        TStringList cells = PreviewImportFile(gv_, choice == 1);
        cbxEncoding_->setCurrentText(QString::fromStdString(gv_.FileEncoding));
        for (QComboBox* c : {cbxName_, cbxFullName_, cbxGroup_}) {
            for (const std::string& cell : cells) {
                c->addItem(QString::fromStdString(cell));
            }
        }
        // The defaults assume the columns run name, full name, group.
        cbxName_->setCurrentIndex(0);
        cbxFullName_->setCurrentIndex(1);
        cbxGroup_->setCurrentIndex(2);
    } catch (const std::exception& e) {
        for (QComboBox* c : {cbxName_, cbxFullName_, cbxGroup_}) {
            c->clear();
            // An index of -1 means no column is chosen, which is what the getters return after a
            // failure.
            c->setCurrentIndex(-1);
        }
        broken_ = true;
        gv_.Post(MSG_ERROR, e.what());
    }
    // OK is set on every fill, so a good read after a new encoding enables it again.
    btnOK_->setEnabled(!broken_);
}

}  // namespace vl::sync
