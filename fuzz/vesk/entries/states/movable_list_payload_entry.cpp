/*
 * Decodes a movable list payload and checks the result against two other readings of it. The
 * read-only views, opened from encoded or from decoded values, must agree with each other and with
 * the decoded state. An accepted state is then written, read and written again, and both the items
 * and the two sets of written bytes must match.
 */
#include "entries/states/movable_list_payload_entry.hpp"

#include "vesk/containers/movable_list/snapshot.hpp"
#include "vesk/containers/movable_list/snapshot_view.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

namespace {

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(3, ContainerType::MovableList);

void check_refusal(const VeskError& e) {
    VESK_CHECK(e.kind() == VeskError::Kind::DecodeError || e.kind() == VeskError::Kind::DecodeDataCorruptionError,
               "a movable list payload was refused with an unexpected error kind");
}

// An import's budget: a few items per input byte (runs compress far better than that
// in a real document, but an input this small never needs more).
compact::DecodeBudget budget_for(std::size_t size) { return compact::DecodeBudget(4096 + 64 * std::uint64_t{size}); }

// The value part comes first and tells where the state part starts; both are needed to build the
// state. A bad value part is passed on as the error, before any of `budget` is spent.
Result<MovableListState> read(ByteSpan payload, compact::DecodeBudget& budget) {
    auto value = record::read_value_part(ContainerType::MovableList, payload);
    if (!value.has_value()) return ve_core::unexpected(value.error());
    return MovableListState::from_snapshot(kIdx, *value->value, payload.subspan(value->state_offset), &budget);
}

// Walks both lists in step, including items that no element points at, which `user_len` alone
// would not tell apart. Element values are not compared here; the entry compares the written bytes
// instead.
bool same_items(const MovableListState& a, const MovableListState& b) {
    if (a.op_len() != b.op_len() || a.user_len() != b.user_len()) return false;
    auto x = a.list().iter();
    auto y = b.list().iter();
    while (const ListItem* i = x.next()) {
        const ListItem* j = y.next();
        if (j == nullptr || !(i->id == j->id) || i->pointed_by != j->pointed_by) return false;
        // Both sides lack an element at this point, so the matching ids are all there is to
        // compare.
        if (!i->pointed_by) continue;
        const Element* e = a.element(*i->pointed_by);
        const Element* f = b.element(*j->pointed_by);
        if (e == nullptr || f == nullptr || !(e->value_id == f->value_id) || !(e->pos == f->pos)) return false;
    }
    // The second list must end here too, or it holds extra items.
    return y.next() == nullptr;
}

// The read-only view vouches only for payloads the decoder accepts, and then reads
// exactly as the decoded state does.
void check_view_reads(const MovableListSnapshotView& view, const Result<MovableListState>& state) {
    // This holds one way only: a view may refuse a payload that the decoder accepts.
    VESK_CHECK(state.has_value(), "the movable list view vouched for a payload the decoder refuses");
    VESK_CHECK(view.user_len() == state->user_len() && view.op_len() == state->op_len(),
               "the movable list view counts other items than the decoded state");
    for (std::uint64_t i = 0; i < view.user_len(); ++i) {
        const Element* e = state->element_at(i);
        auto v = view.get(i);
        VESK_CHECK(e != nullptr && v.has_value() && *v == e->value, "the movable list view reads another value");
    }
    VESK_CHECK(!view.get(view.user_len()).has_value(), "the movable list view reads past its end");
}

void check_view(ByteSpan payload, std::size_t size, const Result<MovableListState>& state) {
    // Values left encoded: the view must refuse whatever the value reader refuses too.
    auto encoded = MovableListSnapshotView::open_encoded(payload, budget_for(size).remaining());
    if (encoded.has_value()) check_view_reads(*encoded, state);
    auto value = record::read_value_part(ContainerType::MovableList, payload);
    VESK_CHECK(value.has_value() || !encoded.has_value(), "the movable list view vouched for a bad value part");
    if (!value.has_value()) return;
    auto view = MovableListSnapshotView::open(*value->value, payload.subspan(value->state_offset),
                                              budget_for(size).remaining());
    VESK_CHECK(view.has_value() == encoded.has_value(), "the two movable list views disagree");
    if (view.has_value()) check_view_reads(*view, state);
}

}  // namespace

void movable_list_payload_entry(const std::uint8_t* data, std::size_t size) {
    ByteSpan payload(data, size);
    auto budget = budget_for(size);
    auto state = read(payload, budget);
    // Runs before the refusal is handled, because a payload the decoder refuses must be refused by
    // the views as well.
    check_view(payload, size, state);
    if (!state.has_value()) return check_refusal(state.error());
    ByteVec once;
    state->write_snapshot(once);
    // Written bytes can be fewer than the input and still hold as many items, so the input size is
    // added. With 100 bytes read and 20 written the budget is 4096 + 64 * 120 = 11776, never below
    // the first one's 10496.
    auto again_budget = budget_for(once.size() + size);
    auto again = read(once, again_budget);
    VESK_CHECK(again.has_value(), "a written movable list payload does not read back");
    VESK_CHECK(same_items(*state, *again), "a movable list payload changed in a round trip");
    ByteVec twice;
    again->write_snapshot(twice);
    // The input itself may be encoded in another way than the writer's, so the two writes are
    // compared with each other, not with the input.
    VESK_CHECK(once == twice, "movable list payload bytes are not stable");
}

}  // namespace vesk::fuzz
