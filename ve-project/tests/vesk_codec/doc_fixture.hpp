#pragma once
// A fresh document with its root map, and what the mapping tests check of it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec::testing {

struct ProjectDoc {
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    MapHandler root = *project_root(doc);

    ProjectDoc() = default;
    // A document loaded from `bytes`; the import comes first, as a snapshot loads only
    // into a document that holds nothing yet (not even a root handler).
    explicit ProjectDoc(const vesk::ByteVec& bytes) : doc(loaded(bytes)), root(*project_root(doc)) {}

    // Operations recorded in the open transaction, not committed yet.
    std::int64_t pending() {
        auto slot = doc.inner().txn->lock();
        if (!slot->has_value()) return 0;
        return std::int64_t{(*slot)->next_counter} - (*slot)->first_counter;
    }

    static vesk::VeskDoc loaded(const vesk::ByteVec& bytes) {
        vesk::VeskDoc d = vesk::doc_api::new_doc();
        if (!d.import(bytes).has_value()) throw std::runtime_error("import refused");
        return d;
    }

    // The history's version after committing what is pending.
    vesk::VersionVector committed() {
        doc.commit();
        return doc.oplog_vv();
    }
};

// The failure text of a result, or "ok".
template <class T>
std::string failure_of(const MappingResult<T>& r) {
    return r.has_value() ? std::string("ok") : r.error().message;
}

// The value of a result that must succeed; a failure ends the test with its text.
template <class T>
T ok(MappingResult<T> r) {
    if (!r.has_value()) throw std::runtime_error(r.error().message);
    return std::move(*r);
}
template <class T>
T ok(vesk::Result<T> r) {
    if (!r.has_value()) throw std::runtime_error(r.error().debug());
    return std::move(*r);
}

inline void ok(const MappingResult<void>& r) { EXPECT_TRUE(r.has_value()) << r.error().message; }

}  // namespace ve_project::vesk_codec::testing
