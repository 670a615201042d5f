#pragma once

#include <QList>
#include <QSet>
#include <QUuid>

#include <initializer_list>
#include <optional>

namespace kestrova::editor_model {

// A set of ids that remembers insertion order, so that "some remaining member" of
// a selection is always the same one.
class OrderedIdSet {
public:
    OrderedIdSet() = default;
    OrderedIdSet(std::initializer_list<QUuid> ids);

    bool contains(const QUuid& id) const { return index_.contains(id); }
    bool isEmpty() const { return order_.isEmpty(); }
    qsizetype size() const { return order_.size(); }
    // True when the id was not there before.
    bool insert(const QUuid& id);
    // True when the id was there.
    bool remove(const QUuid& id);
    // The earliest inserted member, none when empty.
    std::optional<QUuid> first() const;
    const QList<QUuid>& toList() const { return order_; }

    auto begin() const { return order_.cbegin(); }
    auto end() const { return order_.cend(); }

    friend bool operator==(const OrderedIdSet& a, const OrderedIdSet& b) { return a.order_ == b.order_; }

private:
    QList<QUuid> order_;
    QSet<QUuid> index_;
};

}  // namespace kestrova::editor_model
