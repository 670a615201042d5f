/*
 * Offers rows with named roles to views, asking a function for each value instead of storing it.
 * reset replaces the row count and the function together, and refreshValues has views read the
 * same rows again.
 */
#include "versions/row_list_model.hpp"

namespace kestrova::versions {

RowListModel::RowListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    // Roles count from Qt::UserRole, so the first name is column 0. A standard role such as
    // Qt::DisplayRole gives a negative column and is refused below.
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count_ || column < 0 || column >= roles_.size() || !cell_) return {};
    return cell_(index.row(), column);
}

QHash<int, QByteArray> RowListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_[i]);
    return names;
}

QVariantMap RowListModel::get(int row) const {
    QVariantMap out;
    if (row < 0 || row >= count_ || !cell_) return out;
    for (int i = 0; i < roles_.size(); ++i) out.insert(QString::fromLatin1(roles_[i]), cell_(row, i));
    return out;
}

void RowListModel::reset(int count, Cell cell) {
    // Compared before count_ is overwritten; the signal waits until the reset has ended, so
    // listeners see the new rows.
    const bool countMoves = count != count_;
    beginResetModel();
    count_ = count;
    cell_ = std::move(cell);
    endResetModel();
    if (countMoves) emit countChanged();
}

void RowListModel::refreshValues() {
    if (count_ > 0) emit dataChanged(index(0), index(count_ - 1));
}

}  // namespace kestrova::versions
