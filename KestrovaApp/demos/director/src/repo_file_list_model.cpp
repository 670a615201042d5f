/*
 * Holds the repository files as a checkable list, the selection included. Views write through
 * setData(), which ends in setSelected(), the same path that direct calls take, so both notify
 * alike. dataChanged tells views which row to redraw, while changed() reports that the list as a
 * whole differs.
 */
#include "demos/director/repo_file_list_model.hpp"

namespace kestrova::demos {

int RepoFileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant RepoFileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const RepoFileItem& f = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case fileIdRole:
        return f.id;
    case relRole:
        return f.rel;
    case Qt::DisplayRole:
    case nameRole:
        return f.name();
    case bytesRole:
        return QVariant::fromValue(static_cast<qulonglong>(f.bytes));
    case suggestedRole:
        return f.suggested;
    case Qt::CheckStateRole:
        return f.selected ? Qt::Checked : Qt::Unchecked;
    case selectedRole:
        return f.selected;
    default:
        return {};
    }
}

bool RepoFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return false;
    if (role == selectedRole) {
        // Reports success even when the value was already set; setSelected() then emits nothing.
        setSelected(index.row(), value.toBool());
        return true;
    }
    if (role == Qt::CheckStateRole) {
        // Only a full check selects the file; Qt::PartiallyChecked counts as off.
        setSelected(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    return false;
}

Qt::ItemFlags RepoFileListModel::flags(const QModelIndex& index) const {
    return QAbstractListModel::flags(index) | (index.isValid() ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
}

QHash<int, QByteArray> RepoFileListModel::roleNames() const {
    return {{fileIdRole, "fileId"},     {relRole, "rel"},           {nameRole, "name"},
            {bytesRole, "bytes"},       {suggestedRole, "suggested"}, {selectedRole, "selected"}};
}

void RepoFileListModel::reset(std::vector<RepoFileItem> items) {
    // An equal list causes no reset, so attached views keep their scroll position and current
    // item.
    if (items == items_) return;
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    emit changed();
}

void RepoFileListModel::setSelected(int row, bool on) {
    if (row < 0 || row >= rowCount()) return;
    auto& item = items_[static_cast<std::size_t>(row)];
    if (item.selected == on) return;
    item.selected = on;
    // Both roles read the same flag, so both are announced; a view bound to the other one would
    // otherwise show a stale box.
    emit dataChanged(index(row), index(row), {selectedRole, Qt::CheckStateRole});
    emit changed();
}

}  // namespace kestrova::demos
