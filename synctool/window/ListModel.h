#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "synctool/core/WizardController.h"

namespace vl::sync {

// A virtual list: it holds no rows of its own; each cell is drawn from the
// container entry of the same index, as the controller tells.
class TListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    TListModel(TWizardController& wizard, TListKind kind, bool right, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetColumnTitles(QStringList titles);
    // Takes the controller's rows and header marks when they changed.
    void Refresh();

  private:
    TWizardController& wizard_;
    TListKind kind_;
    bool right_;
    QStringList titles_;
    int rows_ = 0;
    unsigned generation_ = ~0U;
    std::array<int, 3> headers_{};
};

}  // namespace vl::sync
