#pragma once
// The repository's offered files as a list the sheet shows; only the selection is
// editable, and setData writes it straight into the director's list.
#include "demos/director/repo_file_item.hpp"

#include <QAbstractListModel>

#include <vector>

namespace kestrova::demos {

class RepoFileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        fileIdRole = Qt::UserRole + 1,
        relRole,
        nameRole,
        bytesRole,
        suggestedRole,
        selectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<RepoFileItem>& items() const { return items_; }
    void reset(std::vector<RepoFileItem> items);
    void setSelected(int row, bool on);

signals:
    void changed();

private:
    std::vector<RepoFileItem> items_;
};

}  // namespace kestrova::demos
