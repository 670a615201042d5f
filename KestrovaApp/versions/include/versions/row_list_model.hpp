#pragma once
// A list the views bind to over records held elsewhere: each role is a named value
// of a row, read from the records when a view asks, so replacing the records costs
// one reset and no copying, however long the list.
#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariantMap>

#include <functional>

namespace kestrova::versions {

class RowListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // The value of role number `role` (its place in the role list) of row `row`.
    using Cell = std::function<QVariant(int row, int role)>;

    explicit RowListModel(QList<QByteArray> roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return count_; }
    // Every role of one row by name; empty outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The records changed: `count` rows now, read through `cell`.
    void reset(int count, Cell cell);
    // The same rows with new values: the views keep their row items and only
    // re-read the values, which costs far less than a reset for a long list.
    void refreshValues();

signals:
    void countChanged();

private:
    QList<QByteArray> roles_;
    int count_ = 0;
    Cell cell_;
};

}  // namespace kestrova::versions
