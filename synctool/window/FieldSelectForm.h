#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "synctool/core/ClassDefine.h"
#include "synctool/core/Language.h"

namespace vl::sync {

// The import file's column dialog: whether the first line is a heading and
// which column holds the user name, the full name and the group.
class TfrmFieldSelect : public QDialog {
    Q_OBJECT
  public:
    TfrmFieldSelect(TGlobalVar& gv, const TLanguage& lang, QWidget* parent = nullptr);

    // Fills the drop-downs for the choice (0: the first line is data, 1: it
    // is a heading). A file that cannot be listed leaves them empty, posts
    // the reason as an error and disables OK for good.
    void rgSelectClick(int choice);
    int NameIndex() const { return cbxName_->currentIndex(); }
    int FullNameIndex() const { return cbxFullName_->currentIndex(); }
    int GroupIndex() const { return cbxGroup_->currentIndex(); }
    // The operator chose another encoding of a text file: read it anew.
    void EncodingChosen(int index);

  private:
    TGlobalVar& gv_;
    QRadioButton* choices_[2];
    QComboBox* cbxName_;
    QComboBox* cbxFullName_;
    QComboBox* cbxGroup_;
    QComboBox* cbxEncoding_;
    QPushButton* btnOK_;
    bool broken_ = false;
    int choice_ = 0;
};

}  // namespace vl::sync
