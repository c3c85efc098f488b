/*
 * A table model that keeps only a row count, a list generation and the header image marks copied
 * from TWizardController. Every cell text and row icon is asked of the controller on demand, by
 * list kind, side and row. Refresh updates those copies and resets the model when the controller's
 * list has changed, so a view shows stale rows until Refresh is called.
 */
#include "synctool/window/ListModel.h"

#include <QPixmap>

#include "synctool/window/Pictures.h"

namespace vl::sync {

namespace {

const QPixmap& Image(int index) {
    // The eleven pictures are loaded once, on the first call.
    static std::array<QPixmap, 11> images = [] {
        std::array<QPixmap, 11> a;
        for (int i = 0; i < 11; ++i) {
            a[size_t(i)] = ImageListPicture(i);
        }
        return a;
    }();
    static const QPixmap none;
    // Any index outside 0..10, such as -1, draws an empty pixmap.
    return index >= 0 && index < 11 ? images[size_t(index)] : none;
}

}  // namespace

TListModel::TListModel(TWizardController& wizard, TListKind kind, bool right, QObject* parent)
    : QAbstractTableModel(parent), wizard_(wizard), kind_(kind), right_(right) {
    for (int c = 0; c < 3; ++c) {
        headers_[size_t(c)] = wizard_.HeaderImage(kind_, right_, c);
    }
}

int TListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : rows_;
}

int TListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : wizard_.ColumnCount(kind_);
}

QVariant TListModel::data(const QModelIndex& index, int role) const {
    // The row check keeps a view from asking the controller for a row past the cached count.
    if (!index.isValid() || index.row() >= rows_) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromStdString(wizard_.CellText(kind_, right_, index.row(), index.column()));
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        // Only the first column carries the row's icon.
        return Image(wizard_.RowImage(kind_, right_, index.row()));
    }
    return {};
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        // If there are fewer titles than columns, the remaining columns get blank headers.
        return section < titles_.size() ? titles_[section] : QString();
    }
    if (role == Qt::DecorationRole) {
        int image = headers_[size_t(section)];
        // A negative mark means the header has no icon.
        return image >= 0 ? QVariant(Image(image)) : QVariant();
    }
    return {};
}

void TListModel::SetColumnTitles(QStringList titles) {
    titles_ = std::move(titles);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void TListModel::Refresh() {
    // generation_ starts at ~0U, so a controller at generation 0 still causes the first reset; a
    // change in row count alone also resets.
    if (generation_ != wizard_.ListGeneration(kind_) || rows_ != wizard_.RowCount(kind_, right_)) {
        // One reset for any number of rows moved: the view asks only for
        // the rows it shows.
        beginResetModel();
        rows_ = wizard_.RowCount(kind_, right_);
        generation_ = wizard_.ListGeneration(kind_);
        endResetModel();
    }
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
        int image = wizard_.HeaderImage(kind_, right_, c);
        // All three marks are compared and stored, and one signal then covers every changed
        // column.
        changed = changed || image != headers_[size_t(c)];
        headers_[size_t(c)] = image;
    }
    if (changed) {
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }
}

}  // namespace vl::sync
