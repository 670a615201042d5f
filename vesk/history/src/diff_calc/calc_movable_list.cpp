/*
 * Builds the diff of a movable list between two versions: a list delta over items, plus position
 * and value changes for the elements those items carry. A move gives an element a new item, so the
 * two are tracked apart. After begin_pass, record_op notes each op's effect on its element and
 * passes sequence changes to the tracker. compute_diff then turns the tracker's changes into
 * retains, deletes and inserts, and adds the elements involved. Checkout and Import take element
 * state from the history cache; the other modes use what the pass recorded.
 */
#include "vesk/history/diff_calc/calc_movable_list.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "vesk/history/diff_calc/calc_list.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {

// Has to run before record_op, which refuses ops while there is no tracker. restart_tracker
// decides what becomes of the tracker, but the element data is dropped on each pass.
Result<void> MovableListCalc::begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode) {
    restart_tracker(tracker_, start_vv_, ancestor, oplog.diff_pages());
    mode_ = mode;
    // Element records describe one pass: what the next diff reports.
    records_.clear();
    moved_.clear();
    // Ends the life of the pointers start_state has handed out, since they point into this
    // optional.
    start_.reset();
    return {};
}

// Loads the start state on first use and keeps it until the next begin_pass, so a pass that never
// meets an op older than the history does not read it. A failed read caches nothing, and the next
// call tries again.
Result<const MovableListCalc::StartState*> MovableListCalc::start_state(OpLog& oplog, ContainerIdx list) {
    if (start_.has_value()) return &*start_;
    // The lock lasts for this statement only; the elements are read below with the cache unlocked.
    std::shared_ptr<ShallowRootSource> source = oplog.history_cache().lock()->shallow_root_source();
    StartState held;
    // Without a source, known stays unset and both sets stay empty. element_exists then accepts an
    // old element it cannot check, while element_of_item still fails for want of an entry.
    if (source != nullptr) {
        auto elems = source->movable_list_elements(list);
        if (!elems.has_value()) return ve_core::unexpected(elems.error());
        held.known = true;
        for (const ShallowMovableElement& e : *elems) {
            held.element_on_item.emplace(ID{e.pos.peer, e.pos.counter}, e.elem_id);
            held.elements.insert(e.elem_id);
        }
    }
    return &start_.emplace(std::move(held));
}

namespace {

// A move or set names an element some insert created: one the store holds, or one
// older than the history's shallow start that the start state holds.
Result<void> element_exists(OpLog& oplog, IdLp elem,
                            const std::function<Result<const MovableListCalc::StartState*>()>& start) {
    auto looked = oplog.change_store().find_change_at_lamport(elem.peer, elem.lamport);
    if (!looked.has_value()) return ve_core::unexpected(looked.error());
    const std::optional<ChangeInBlock>& found = *looked;
    if (!found.has_value()) {
        // A peer with nothing before the shallow start cannot have created an element there, so a
        // missing change means bad data and the start state need not be loaded.
        if (oplog.dag().shallow_root_vv().get(elem.peer) == 0) return ve_core::unexpected(diff_corruption());
        auto held = start();
        if (!held.has_value()) return ve_core::unexpected(held.error());
        if ((*held)->known && !(*held)->elements.contains(elem)) return ve_core::unexpected(diff_corruption());
        return {};
    }
    const CrdtChange& c = found->change();
    // Turns the element's lamport into a counter, as both rise in step inside a change. If the
    // change starts at counter 10 and lamport 50, lamport 53 gives counter 13. A result outside
    // the change means that no op in it has this lamport.
    const std::int64_t counter = std::int64_t{c.id.counter} + (std::int64_t{elem.lamport} - c.lamport);
    if (counter < c.id.counter || counter >= c.ctr_end()) return ve_core::unexpected(diff_corruption());
    auto got = oplog.change_store_get_change(ID{elem.peer, static_cast<Counter>(counter)});
    if (!got.has_value()) return ve_core::unexpected(got.error());
    const std::optional<ChangeAt>& at = *got;
    if (!at.has_value()) return ve_core::unexpected(diff_corruption());
    const CrdtOp& op = at->change->ops[at->op_index];
    const ListOp* l = op.content.as_list();
    // An id that exists but belongs to another kind of op, or to another kind of container, names
    // no element.
    if (l == nullptr || l->get_if<ListOp::Insert>() == nullptr ||
        op.container.get_type().kind() != ContainerKind::MovableList) {
        return ve_core::unexpected(diff_corruption());
    }
    return {};
}

}  // namespace

// Keeps, per element, the greatest move id and the greatest set id seen in the pass, so the
// outcome does not depend on the order in which concurrent ops arrive. The caller has already
// checked that the op is a list op. A Delete leaves no record, as it acts on items.
Result<void> MovableListCalc::record_element(OpLog& oplog, const CrdtOp& op, IdFull first) {
    const ListOp* l = op.content.as_list();
    const auto start = [&] { return start_state(oplog, op.container); };
    const IdLp stamp{first.peer, first.lamport};
    if (const auto* ins = l->get_if<ListOp::Insert>()) {
        const DocArena& arena = *oplog.arena();
        for (std::uint32_t i = 0; i < ins->slice.atom_len(); ++i) {
            // Each inserted atom is its own element, named by its own lamport: an insert of three
            // at lamport 20 creates elements 20, 21 and 22. The same id serves as first position
            // and first value id.
            const IdLp elem{first.peer, static_cast<Lamport>(first.lamport + i)};
            VeskValue value;
            // An unknown slice has no values in the arena, so the element gets a default value
            // instead of a failed lookup.
            if (!ins->slice.is_unknown()) {
                auto v = arena.get_value(ins->slice.start + i);
                if (!v.has_value()) return ve_core::unexpected(diff_corruption());
                value = std::move(*v);
            }
            records_.insert_or_assign(elem, ElementRecord{elem, elem, std::move(value), true});
        }
    } else if (const auto* mv = l->get_if<ListOp::Move>()) {
        auto known = element_exists(oplog, mv->elem_id, start);
        if (!known.has_value()) return known;
        // A move that creates the record leaves the value id empty and the value marked as not
        // set, so the diff reports a new position without claiming a new value.
        auto [it, added] = records_.try_emplace(mv->elem_id, ElementRecord{stamp, std::nullopt, VeskValue(), false});
        if (!added && !(it->second.pos.has_value() && *it->second.pos > stamp)) it->second.pos = stamp;
    } else if (const auto* st = l->get_if<ListOp::Set>()) {
        auto known = element_exists(oplog, st->elem_id, start);
        if (!known.has_value()) return known;
        auto [it, added] = records_.try_emplace(st->elem_id, ElementRecord{std::nullopt, stamp, st->value, true});
        // A set with a smaller id than the recorded one loses and changes nothing. The id and the
        // value are replaced together so that they always describe the same write.
        if (!added && !(it->second.value_id.has_value() && *it->second.value_id > stamp)) {
            it->second.value_id = stamp;
            it->second.value = st->value;
        }
    }
    return {};
}

Result<void> MovableListCalc::record_op(OpLog& oplog, const ContextOp& ctx, const VersionVector* checkout_to) {
    if (!tracker_) return ve_core::unexpected(diff_corruption());
    const auto ref = ctx.op();
    const CrdtOp& op = *ref;
    const ListOp* l = op.content.as_list();
    if (l == nullptr || l->get_if<ListOp::InsertText>() != nullptr || l->get_if<ListOp::StyleStart>() != nullptr ||
        l->get_if<ListOp::StyleEnd>() != nullptr) {
        return ve_core::unexpected(diff_corruption());
    }
    // The context may begin part way into its change, so the offset is added: lamport 30 with
    // start 4 gives the first atom lamport 34.
    const IdFull first{ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start), op.counter};
    auto recorded = record_element(oplog, op, first);
    if (!recorded.has_value()) return recorded;

    // Comes before the tracker is fed, because the op's positions count items as they stood at
    // that version, and the move lookup below reads the tracker's current version.
    if (checkout_to != nullptr) tracker_->checkout(*checkout_to, false);
    if (auto fed = feed_sequence_op(*tracker_, *l, first, ID{ctx.peer, op.counter})) return *fed;
    if (const auto* mv = l->get_if<ListOp::Move>()) {
        const ID op_id{ctx.peer, op.counter};
        // Noted before the replay check: moved_ is emptied on each pass, while the tracker may
        // already hold this move from earlier.
        moved_.insert_or_assign(op_id, mv->elem_id);
        if (tracker_->is_replayed(op_id)) return {};
        ID retired = kRetiredPlacement;
        // In a checkout the item to retire is the one the element's last move or insert made, as
        // seen at the tracker's version. Other modes pass a fixed placeholder and skip the cache.
        if (mode_ == DiffMode::Checkout) {
            std::optional<IdFull> placed;
            {
                // Held only for the lookup, never while the tracker changes.
                auto cache = oplog.history_cache().lock();
                const HistoryCache::Reader reader = cache_reader(oplog);
                auto filled = cache->ensure_all_caches(reader);
                if (!filled.has_value()) return filled;
                auto last = cache->last_move_at(reader, mv->elem_id, tracker_->status_vv(),
                                                std::numeric_limits<Lamport>::max());
                if (!last.has_value()) return ve_core::unexpected(last.error());
                placed = *last;
            }
            if (!placed.has_value()) return ve_core::unexpected(diff_corruption());
            retired = ID{placed->peer, placed->counter};
        }
        return tracker_->move_item(first, retired, mv->from, mv->to);
    }
    return {};  // a Set never reaches the tracker
}

namespace {

// Appends an item, merging it into the last one when both are of the same kind: a retain of 2
// followed by a retain of 3 becomes one retain of 5, and inserts join their id lists in order.
void push_item(MovableListInnerDelta& d, MovableListItem item) {
    if (!d.list.empty()) {
        auto& last = d.list.back();
        if (auto* r = std::get_if<MovableListRetain>(&item); r && std::holds_alternative<MovableListRetain>(last)) {
            std::get<MovableListRetain>(last).len += r->len;
            return;
        }
        if (auto* r = std::get_if<MovableListDelete>(&item); r && std::holds_alternative<MovableListDelete>(last)) {
            std::get<MovableListDelete>(last).len += r->len;
            return;
        }
        if (auto* r = std::get_if<MovableListInsert>(&item); r && std::holds_alternative<MovableListInsert>(last)) {
            auto& ids = std::get<MovableListInsert>(last).ids;
            ids.insert(ids.end(), r->ids.begin(), r->ids.end());
            return;
        }
    }
    d.list.push_back(std::move(item));
}

// The element on each item of the state a trimmed history starts at, by item id.
using StartItems = std::unordered_map<ID, IdLp>;

// The element an item atom carries: the insert's own element, or the moved one; for an
// item older than the history, the one the start state holds on it.
Result<IdLp> element_of_item(OpLog& oplog, const std::unordered_map<ID, IdLp>& moved, const IdFull& item,
                             const std::function<Result<const StartItems*>()>& start_items) {
    // The pass's own moves are tried first, which saves a store read. A miss is no error, since
    // the store can answer for moves outside the pass.
    auto m = moved.find(ID{item.peer, item.counter});
    if (m != moved.end()) return m->second;
    auto got = oplog.change_store_get_change(ID{item.peer, item.counter});
    if (!got.has_value()) return ve_core::unexpected(got.error());
    const std::optional<ChangeAt>& at = *got;
    if (!at.has_value()) {
        auto start = start_items();
        if (!start.has_value()) return ve_core::unexpected(start.error());
        auto held = (*start)->find(ID{item.peer, item.counter});
        if (held == (*start)->end()) return ve_core::unexpected(diff_corruption());
        return held->second;
    }
    const ListOp* l = at->change->ops[at->op_index].content.as_list();
    if (l == nullptr) return ve_core::unexpected(diff_corruption());
    if (const auto* mv = l->get_if<ListOp::Move>()) return mv->elem_id;
    // An inserted atom's element id is its own peer and lamport, matching the ids record_element
    // gives out.
    if (l->get_if<ListOp::Insert>() != nullptr) return IdLp{item.peer, item.lamport};
    return ve_core::unexpected(diff_corruption());
}

}  // namespace

Result<std::pair<ContainerDiff, DiffMode>> MovableListCalc::compute_diff(ContainerIdx idx, OpLog& oplog,
                                                                         const DiffCalcVersionInfo& info,
                                                                         const NoteNewContainer& note) {
    MovableListInnerDelta delta;
    // Takes the records, so they serve one diff only. Elements found on inserted items join them
    // below.
    std::map<IdLp, ElementRecord> changed = std::move(records_);
    records_.clear();
    const auto start_items = [&]() -> Result<const StartItems*> {
        auto held = start_state(oplog, idx);
        if (!held.has_value()) return ve_core::unexpected(held.error());
        return &(*held)->element_on_item;
    };
    if (tracker_) {
        CrdtRopeDiffIter it = tracker_->diff(info.from_vv, info.to_vv);
        while (auto d = it.next()) {
            if (d->kind == CrdtRopeDelta::Kind::Retain) {
                push_item(delta, MovableListRetain{d->len});
                continue;
            }
            if (d->kind == CrdtRopeDelta::Kind::Delete) {
                push_item(delta, MovableListDelete{d->len});
                continue;
            }
            MovableListInsert ins;
            const RichtextChunk::Kind kind = d->chunk.kind();
            // These chunks lack the lamports needed to build full ids, so the ids are looked up by
            // peer and counter.
            if (kind == RichtextChunk::Kind::Unknown || !d->lamport.has_value()) {
                auto ids = shallow_item_ids(oplog, idx, d->id.peer, d->id.counter, d->chunk.len());
                if (!ids.has_value()) return ve_core::unexpected(ids.error());
                ins.ids = std::move(*ids);
            } else if (kind == RichtextChunk::Kind::Text || kind == RichtextChunk::Kind::MoveAnchor) {
                for (std::uint32_t i = 0; i < d->chunk.len(); ++i) {
                    // Counter and lamport advance together: a chunk of 3 at counter 7 and lamport
                    // 20 yields 7/20, 8/21 and 9/22.
                    ins.ids.push_back(IdFull{d->id.peer, *d->lamport + i, d->id.counter + static_cast<Counter>(i)});
                }
            } else {
                return ve_core::unexpected(diff_corruption());
            }
            for (const IdFull& item : ins.ids) {
                auto elem = element_of_item(oplog, moved_, item, start_items);
                if (!elem.has_value()) return ve_core::unexpected(elem.error());
                // An item can reappear although no op in the pass touched its element. The empty
                // record brings that element into the diff, and try_emplace leaves an existing
                // record as it is.
                changed.try_emplace(*elem, ElementRecord{});
            }
            push_item(delta, std::move(ins));
        }
    }
    // Only the keys of changed matter here; positions and values are looked up at both versions.
    // The tracker loop has to be finished first, as it may call start_state, which takes this same
    // lock.
    if (mode_ == DiffMode::Checkout || mode_ == DiffMode::Import) {
        auto cache = oplog.history_cache().lock();
        const HistoryCache::Reader reader = cache_reader(oplog);
        auto filled = cache->ensure_all_caches(reader);
        if (!filled.has_value()) return ve_core::unexpected(filled.error());
        constexpr Lamport kAny = std::numeric_limits<Lamport>::max();
        for (const auto& [elem, rec] : changed) {
            auto to_pos = cache->last_move_at(reader, elem, info.to_vv, kAny);
            if (!to_pos.has_value()) return ve_core::unexpected(to_pos.error());
            if (!to_pos->has_value()) continue;  // gone at the target: the list delta removes it
            auto to_val = cache->last_set_at(reader, elem, info.to_vv, kAny);
            if (!to_val.has_value()) return ve_core::unexpected(to_val.error());
            auto from_pos = cache->last_move_at(reader, elem, info.from_vv, kAny);
            if (!from_pos.has_value()) return ve_core::unexpected(from_pos.error());
            ElementDelta ed;
            ed.pos = IdLp{(*to_pos)->peer, (*to_pos)->lamport};
            ed.value_id = to_val->value_id;
            if (from_pos->has_value()) {
                auto from_val = cache->last_set_at(reader, elem, info.from_vv, kAny);
                if (!from_val.has_value()) return ve_core::unexpected(from_val.error());
                // Compared before the target value is moved into the delta. A newer write of an
                // equal value leaves this false, yet value_id still carries the newer id.
                ed.value_updated = !(from_val->value == to_val->value);
            } else {
                // The element had no position at the from version, so there is no old value to
                // compare and the whole value counts as new.
                ed.value_updated = true;
                auto r = note_if_container(to_val->value, note);
                if (!r.has_value()) return ve_core::unexpected(r.error());
            }
            ed.value = std::move(to_val->value);
            delta.elements.emplace(elem, std::move(ed));
        }
    } else {
        for (auto& [elem, rec] : changed) {
            // Still empty means the element came in through the tracker's inserts and no op of
            // this pass moved or set it, so there is nothing recorded to report.
            if (!rec.pos.has_value() && !rec.value_id.has_value()) continue;
            if (rec.value_set) {
                auto r = note_if_container(rec.value, note);
                if (!r.has_value()) return ve_core::unexpected(r.error());
            }
            delta.elements.emplace(elem, ElementDelta{rec.pos, std::move(rec.value), rec.value_set, rec.value_id});
        }
    }
    return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(delta)), mode_);
}

}  // namespace vesk
