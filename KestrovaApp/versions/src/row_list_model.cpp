#include "versions/row_list_model.hpp"

namespace kestrova::versions {

RowListModel::RowListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= rows_.size() || column < 0 || column >= roles_.size()) return {};
    return rows_[index.row()].value(QString::fromLatin1(roles_[column]));
}

QHash<int, QByteArray> RowListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_[i]);
    return names;
}

QVariantMap RowListModel::get(int row) const { return row >= 0 && row < rows_.size() ? rows_[row] : QVariantMap{}; }

void RowListModel::setRows(QList<QVariantMap> rows) {
    const bool countMoves = rows.size() != rows_.size();
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    if (countMoves) emit countChanged();
}

}  // namespace kestrova::versions
