#pragma once
// Documents with injected clock and entropy, and edits made the way the handlers make
// them: the op content and its hint, recorded into the open auto-commit transaction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "vesk/document/doc.hpp"

namespace vesk::testing {

// Hands out the given values in turn, then repeats the last.
class ScriptedEntropy final : public Entropy {
public:
    explicit ScriptedEntropy(std::vector<std::uint64_t> values) : values_(std::move(values)) {}
    std::uint64_t next_u64() override {
        const std::size_t i = next_.fetch_add(1);
        return values_[i < values_.size() ? i : values_.size() - 1];
    }
    std::size_t draws() const { return next_.load(); }

private:
    std::vector<std::uint64_t> values_;
    std::atomic<std::size_t> next_{0};
};

class ManualClock final : public Clock {
public:
    std::int64_t now_seconds() override { return now.load(); }
    std::atomic<std::int64_t> now{0};
};

inline ContainerIdx root_of(VeskDoc& doc, const char* name, ContainerType type) {
    return *doc.inner().arena->id_to_idx(ContainerID::root(InternalString(name), type));
}

// Records into the open transaction, starting auto-commit when none is open.
// `handler_doc` is the document the writing handler belongs to.
inline Result<void> edit(VeskDoc& doc, ContainerIdx idx, RawOpContent content, OpHint hint,
                         VeskDoc* handler_doc = nullptr) {
    DocInner& d = doc.inner();
    DocInner& h = handler_doc != nullptr ? handler_doc->inner() : d;
    {
        auto slot = d.txn->lock();
        if (slot->has_value()) return txn_apply_local_op(**slot, idx, std::move(content), std::move(hint), h);
    }
    if (!d.can_edit()) return fail(VeskError::of(VeskError::Kind::AutoCommitNotStarted));
    txn::auto_commit_start(d);
    auto slot = d.txn->lock();
    if (!slot->has_value()) return fail(VeskError::of(VeskError::Kind::AutoCommitNotStarted));
    return txn_apply_local_op(**slot, idx, std::move(content), std::move(hint), h);
}

inline std::uint32_t scalars(const std::string& s) {
    std::uint32_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

inline Result<void> type_text(VeskDoc& doc, ContainerIdx text, std::uint32_t pos, const std::string& s) {
    const std::uint32_t n = scalars(s);
    return edit(doc, text, RawOpContent(RawTextInsert{s, pos}), OpHint(OpHint::TextInsert{{}, pos, n, n}));
}

// Deletes `len` characters at `pos` (negative len: backwards, pos the last one);
// `first` is the id of the leftmost deleted character.
inline Result<void> delete_text(VeskDoc& doc, ContainerIdx text, std::int64_t pos, std::int64_t len, ID first) {
    const DeleteSpan span{pos, len};
    return edit(doc, text, RawOpContent(OpContent(ListOp::Delete{DeleteSpanWithId{first, span}})),
                OpHint(OpHint::TextDelete{span, span.atom_len()}));
}

inline Result<void> list_insert(VeskDoc& doc, ContainerIdx list, std::uint64_t pos, VeskValueList values) {
    const auto n = static_cast<std::uint32_t>(values.size());
    return edit(doc, list, RawOpContent(RawListInsert{std::move(values), pos}), OpHint(OpHint::ListInsert{pos, n}));
}

inline Result<void> list_delete(VeskDoc& doc, ContainerIdx list, std::int64_t pos, std::int64_t len, ID first) {
    const DeleteSpan span{pos, len};
    return edit(doc, list, RawOpContent(OpContent(ListOp::Delete{DeleteSpanWithId{first, span}})),
                OpHint(OpHint::ListDelete{span}));
}

inline Result<void> map_set(VeskDoc& doc, ContainerIdx map, const char* key, std::optional<VeskValue> v) {
    return edit(doc, map, RawOpContent(OpContent(MapKeySet{InternalString(key), v})),
                OpHint(OpHint::MapSet{v, InternalString(key)}));
}

inline VeskValue value_of(VeskDoc& doc, ContainerIdx idx) {
    auto state = doc.inner().state->lock();
    auto v = state->store().get_value(idx);
    EXPECT_TRUE(v.has_value());
    if (!v.has_value() || !v->has_value()) return VeskValue();
    return **v;
}


// The open transaction's hints of a container (a copy).
inline std::vector<OpHint> hints_of(VeskDoc& doc, ContainerIdx idx) {
    auto slot = doc.inner().txn->lock();
    if (!slot->has_value()) return {};
    const auto* list = (*slot)->hints_of(idx);
    return list == nullptr ? std::vector<OpHint>{} : *list;
}

}  // namespace vesk::testing
