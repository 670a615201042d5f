/*
 * Keeps unique ids in insertion order, with index_ answering membership and order_ holding the
 * sequence; both change together.
 */
#include "editor_model/ordered_id_set.hpp"

namespace kestrova::editor_model {

OrderedIdSet::OrderedIdSet(std::initializer_list<QUuid> ids) {
    for (const QUuid& id : ids) insert(id);
}

bool OrderedIdSet::insert(const QUuid& id) {
    if (index_.contains(id)) return false;
    index_.insert(id);
    order_.append(id);
    return true;
}

bool OrderedIdSet::remove(const QUuid& id) {
    if (!index_.remove(id)) return false;
    // Scans the list; one removal is enough because insert refuses duplicates.
    order_.removeOne(id);
    return true;
}

std::optional<QUuid> OrderedIdSet::first() const {
    if (order_.isEmpty()) return std::nullopt;
    return order_.front();
}

}  // namespace kestrova::editor_model
