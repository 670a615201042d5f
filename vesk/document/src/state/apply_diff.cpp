#include "vesk/document/state/apply_diff.hpp"

#include <algorithm>
#include <set>

#include "ve_core/log.hpp"
#include "vesk/document/state/document_state.hpp"
#include "vesk/primitives/prefetch.hpp"

namespace vesk {

namespace {

spdlog::logger& log() {
    static spdlog::logger& l = ve_core::log::logger("vesk::document");
    return l;
}

[[noreturn]] void unreachable(const char* what) {
    fatal(std::string("internal error: entered unreachable code: ") + what);
}

[[noreturn]] void failed_after_check() { fatal("container diff failed after its check"); }

// Two cache lines' worth per entry; an alternative of a form that outgrows them costs
// every step.
static_assert(sizeof(ContainerStateDiff) == 128);

// Starts loading every line of an entry. A large step's entries are out of cache by
// the time it is applied (they were built before), and each is read on all of its
// lines: its index first, its form's kind at the far end.
void prefetch_entry(const ContainerStateDiff& entry) noexcept {
    const char* p = reinterpret_cast<const char*>(&entry);
    for (std::size_t off = 0; off < sizeof(ContainerStateDiff); off += 64) prefetch_read(p + off);
    prefetch_read(p + sizeof(ContainerStateDiff) - 1);
}

// The value ranges a list diff inserts must lie inside the value table.
Result<void> check_value_ranges(const ListRawDelta& delta, const DocArena& arena) {
    const std::uint32_t count = arena.value_count();
    for (const auto& item : delta.items()) {
        const auto* ins = std::get_if<ListRawInsert>(&item);
        if (ins == nullptr) continue;
        const auto* range = std::get_if<SliceRange>(&ins->slice.values);
        if (range == nullptr || range->start == UNKNOWN_START) continue;
        if (range->start > range->end || range->end > count) {
            return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        }
    }
    return {};
}

// A diff that does not fit the state it is checked against: the stored or received
// bytes behind one of them were damaged, and the caller hears it as such.
Result<void> as_damage(Result<void> checked) {
    if (checked.has_value() || checked.error().kind() != VeskError::Kind::Unknown) return checked;
    const std::string* text = checked.error().text();
    return ve_core::unexpected(VeskError::decode_error(text != nullptr ? *text : checked.error().display()));
}

}  // namespace

bool is_empty_form(const DiffForm& form) {
    if (std::holds_alternative<EmptyForm>(form)) return true;
    if (const auto* raw = std::get_if<ContainerDiff>(&form)) return raw->is_empty();
    return std::get<EventDiff>(form).is_empty();
}

Result<void> check_diff(ContainerState& state, const ContainerDiff& diff, DiffMode mode, const DocArena& arena) {
    switch (diff.kind()) {
        case ContainerDiffKind::ListRaw: {
            const auto* list = state.as<ListState>();
            if (list == nullptr) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            auto r = list->check_diff(diff.as_list()->items());
            if (!r.has_value()) return r;
            return check_value_ranges(*diff.as_list(), arena);
        }
        case ContainerDiffKind::RichtextRaw: {
            auto* text = state.as<RichtextState>();
            if (text == nullptr) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            return text->check_diff(*diff.as_richtext());
        }
        case ContainerDiffKind::MovableList: {
            const auto* list = state.as<MovableListState>();
            if (list == nullptr) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            return list->check_diff(*diff.as_movable_list(), mode);
        }
        case ContainerDiffKind::Map:
            if (state.as<MapState>() == nullptr) {
                return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            }
            return {};
        case ContainerDiffKind::Counter:
            if (state.as<CounterState>() == nullptr) {
                return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            }
            return {};
        case ContainerDiffKind::Tree: {
            const auto* tree = state.as<TreeState>();
            if (tree == nullptr) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
            return tree->check_diff(*diff.as_tree(), mode);
        }
        case ContainerDiffKind::Unknown: return {};
    }
    return {};
}

Result<void> apply_diff(ContainerState& state, const ContainerDiff& diff, DocAccess& doc, DiffMode mode) {
    switch (diff.kind()) {
        case ContainerDiffKind::ListRaw: return state.as<ListState>()->apply_diff(diff.as_list()->items(), doc);
        case ContainerDiffKind::RichtextRaw: state.as<RichtextState>()->apply_diff(*diff.as_richtext()); return {};
        case ContainerDiffKind::MovableList: {
            auto r = state.as<MovableListState>()->apply_diff_and_convert(*diff.as_movable_list(), doc, mode);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        case ContainerDiffKind::Map: return state.as<MapState>()->apply_diff_into(*diff.as_map(), doc, mode, nullptr);
        case ContainerDiffKind::Counter: state.as<CounterState>()->apply_diff(diff.as_counter()->amount); return {};
        case ContainerDiffKind::Tree: state.as<TreeState>()->apply_diff(*diff.as_tree(), mode); return {};
        case ContainerDiffKind::Unknown: return {};
    }
    return {};
}

Result<void> apply_diff_and_convert(ContainerState& state, const ContainerDiff& diff, DocAccess& doc, DiffMode mode,
                                    EventDiff& into) {
    switch (diff.kind()) {
        case ContainerDiffKind::ListRaw: {
            auto r = state.as<ListState>()->apply_diff_and_convert(diff.as_list()->items(), doc);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            into = EventDiff(std::move(*r));
            return {};
        }
        case ContainerDiffKind::RichtextRaw:
            into = EventDiff(state.as<RichtextState>()->apply_diff_and_convert(*diff.as_richtext()));
            return {};
        case ContainerDiffKind::MovableList: {
            auto r = state.as<MovableListState>()->apply_diff_and_convert(*diff.as_movable_list(), doc, mode);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            into = EventDiff(std::move(*r));
            return {};
        }
        case ContainerDiffKind::Map:
            // Filled where it lies: a map event of one key is moved as a whole, so
            // every move saved counts.
            into = EventDiff(ResolvedMapDelta{});
            return state.as<MapState>()->apply_diff_into(*diff.as_map(), doc, mode, into.as_map_mut());
        case ContainerDiffKind::Counter: {
            // The event carries the increment, not the new value.
            const double amount = diff.as_counter()->amount;
            state.as<CounterState>()->apply_diff(amount);
            into = EventDiff::counter(amount);
            return {};
        }
        case ContainerDiffKind::Tree:
            into = EventDiff(state.as<TreeState>()->apply_diff_and_convert(*diff.as_tree(), mode));
            return {};
        case ContainerDiffKind::Unknown: break;
    }
    into = EventDiff(UnknownEvent{});
    return {};
}

// --- DocumentState ---

Result<void> DocumentState::check_entry(const ContainerStateDiff& entry, ContainerWrapper*& wrapper) {
    wrapper = nullptr;
    const auto* raw = std::get_if<ContainerDiff>(&entry.diff);
    if (raw == nullptr) return {};
    const ContainerKind kind = entry.idx.get_type().kind();
    auto found = store_.inner().get_wrapper_loaded(entry.idx);
    if (!found.has_value()) return ve_core::unexpected(found.error());
    wrapper = *found;
    // A map or counter diff asks only that the state is of its kind, and a state always
    // has its index's kind: such an entry needs its record decoded, not its state read.
    const bool kind_only = (raw->kind() == ContainerDiffKind::Map && kind == ContainerKind::Map) ||
                           (raw->kind() == ContainerDiffKind::Counter && kind == ContainerKind::Counter);
    if (wrapper == nullptr) {
        if (kind_only) return {};
        StateContext ctx = store_.context();
        ContainerState scratch = ContainerState::new_empty(entry.idx, ctx.text_config, TreeShared{});
        return as_damage(check_diff(scratch, *raw, entry.diff_mode, *arena_));
    }
    if (!wrapper->has_state()) {
        auto r = wrapper->decode_state(entry.idx, store_.context());
        if (!r.has_value()) return r;
    }
    if (kind_only) return {};
    return as_damage(check_diff(*wrapper->state(), *raw, entry.diff_mode, *arena_));
}

void DocumentState::collect_children(const EventDiff& diff, std::vector<ContainerIdx>& into) {
    EventChildren children = event_children(diff);
    into.insert(into.end(), children.idxs.begin(), children.idxs.end());
    for (const auto& id : children.tree_meta_ids) {
        auto idx = arena_->id_to_idx(id);
        if (idx.has_value()) into.push_back(*idx);
    }
}

Result<void> DocumentState::apply_diff(StateDiff diff, DiffMode mode) {
    if (transaction_open) {
        return ve_core::unexpected(VeskError::transaction_error("apply_diff should not be called in a transaction"));
    }
    const bool recording = recording_;
    std::vector<ContainerStateDiff> entries = std::move(diff.containers);
    diff.containers.clear();
    const std::size_t n = entries.size();
    // The work lists of the last step are reused: a large block asked of the allocator
    // first sorts every small block freed since (the events taken, the steps
    // consumed), a cost per entry of the earlier batch, and a step of any size then
    // allocates no list of its own.
    ApplyScratch scratch = std::move(apply_scratch_);

    // The check pass finds each entry's wrapper once; the apply pass reuses it
    // (wrappers never move, and one made in between is found again by index).
    // The indexes are gathered on the way, for the depth lookup after it.
    std::vector<ContainerWrapper*>& wrappers = scratch.wrappers;
    wrappers.assign(n, nullptr);
    std::vector<ContainerIdx>& idxs = scratch.idxs;
    idxs.clear();
    idxs.reserve(n);
    constexpr std::size_t kEntryAhead = 16;
    constexpr std::size_t kCheckAhead = 8;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kEntryAhead < n) prefetch_entry(entries[i + kEntryAhead]);
        if (i + kCheckAhead < n) store_.inner().store().prefetch(entries[i + kCheckAhead].idx);
        if (std::holds_alternative<EventDiff>(entries[i].diff)) unreachable("an event diff handed to apply_diff");
        auto r = check_entry(entries[i], wrappers[i]);
        if (!r.has_value()) {
            apply_scratch_ = std::move(scratch);
            return r;
        }
        idxs.push_back(entries[i].idx);
    }

    live_cache_.clear();
    if (mode == DiffMode::Checkout) {
        dead_cache_.clear();
    } else {
        std::erase_if(dead_cache_, [](const auto& kv) { return !kv.second; });
    }
    pre_txn(diff.origin, diff.trigger);

    // Parents before children: stable by depth, an unknown depth (0) first. The depths
    // are asked of the arena together (one lock round trip) and kept for the walk.
    std::vector<std::pair<std::uint16_t, std::uint32_t>>& order = scratch.order;
    order.resize(n);
    {
        std::vector<std::uint16_t>& depths = scratch.depths;
        depths.assign(n, 0);
        arena_->get_depths(idxs, depths);
        const std::uint16_t deepest = depths.empty() ? 0 : *std::max_element(depths.begin(), depths.end());
        if (deepest < 1024) {
            // Few distinct depths: a counting sort keeps the walk linear in the step.
            std::vector<std::uint32_t>& start = scratch.depth_start;
            start.assign(std::size_t{deepest} + 2, 0);
            for (std::uint16_t d : depths) ++start[std::size_t{d} + 1];
            for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
            for (std::size_t i = 0; i < n; ++i) order[start[depths[i]]++] = {depths[i], static_cast<std::uint32_t>(i)};
        } else {
            for (std::size_t i = 0; i < n; ++i) order[i] = {depths[i], static_cast<std::uint32_t>(i)};
            std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        }
    }

    DocAccess access{*arena_, doc_};
    // Recording, the announced entries are built where they end up: each entry's event
    // and each container announced with its whole content go straight to `out`, in
    // announcement order, so no entry is moved twice. Raw diffs are dropped as they are
    // applied (while still in cache).
    std::vector<ContainerStateDiff> out;
    if (recording) {
        out.swap(spare_entries_);
        out.reserve(n);
    }
    // Ordered sets: a layer's brought-back containers are announced in index order.
    std::set<ContainerIdx> current;
    std::set<ContainerIdx> next;
    std::vector<ContainerIdx> found;

    auto add_found = [&]() {
        for (ContainerIdx c : found) next.insert(c);
        found.clear();
    };
    // Keeps the last announced entry unless its event is empty; collects its children.
    auto settle_last = [&]() {
        const EventDiff& d = std::get<EventDiff>(out.back().diff);
        if (d.is_empty()) {
            out.pop_back();
            return;
        }
        collect_children(d, found);
        add_found();
    };
    auto bring_back = [&]() {
        for (ContainerIdx idx : current) {
            // Bringing back only reads content: a container that cannot be read is
            // left out of the event rather than undoing the applied step.
            auto state = store_.get_or_create_mut(idx);
            if (!state.has_value()) {
                log().warn("{} cannot be announced: {}", debug_string(idx), state.error().display());
                continue;
            }
            if ((*state)->is_state_empty()) continue;
            auto d = (*state)->to_diff(access);
            if (!d.has_value()) {
                log().warn("{} cannot be announced: {}", debug_string(idx), d.error().display());
                continue;
            }
            collect_children(*d, found);
            add_found();
            out.push_back(ContainerStateDiff{idx, std::move(*d), true, DiffMode::Checkout});
        }
    };
    auto state_of = [&](std::size_t i) -> ContainerState* {
        ContainerWrapper* w = wrappers[i];
        auto state = w != nullptr ? w->get_state_mut(entries[i].idx, w->has_state() ? StateContext{} : store_.context())
                                  : store_.get_or_create_mut(entries[i].idx);
        if (!state.has_value()) failed_after_check();
        return *state;
    };

    // A step touches many states spread over the heap: the wrapper and the state of
    // the entries a few places ahead are asked for early, so their loads overlap.
    // A small map's lookups then go to its entries, one more block of its own.
    constexpr std::size_t kWrapperAhead = 8;
    constexpr std::size_t kStateAhead = 4;
    constexpr std::size_t kContentAhead = 2;
    constexpr std::size_t kOrderedEntryAhead = 12;
    auto prefetch = [&](std::size_t k) {
        if (k + kOrderedEntryAhead < n) prefetch_entry(entries[order[k + kOrderedEntryAhead].second]);
        // The announced entries are written in turn into a block last used a step ago.
        if (recording && out.size() + 4 < out.capacity()) {
            const char* slot = reinterpret_cast<const char*>(out.data() + out.size() + 4);
            for (std::size_t off = 0; off < sizeof(ContainerStateDiff); off += 64) prefetch_write(slot + off);
            prefetch_write(slot + sizeof(ContainerStateDiff) - 1);
        }
        if (k + kWrapperAhead < n) {
            if (const ContainerWrapper* w = wrappers[order[k + kWrapperAhead].second]) prefetch_read(w);
        }
        if (k + kStateAhead < n) {
            // A map diff of several keys holds them in a block of its own.
            if (const auto* raw = std::get_if<ContainerDiff>(&entries[order[k + kStateAhead].second].diff)) {
                if (const MapRawDiff* m = raw->as_map(); m != nullptr && !m->updated.empty()) {
                    prefetch_read(&*m->updated.begin());
                }
            }
            if (const ContainerWrapper* w = wrappers[order[k + kStateAhead].second]) {
                if (const ContainerState* s = w->state()) {
                    // Its kind tag sits at the far end, a line of its own.
                    prefetch_read(s);
                    prefetch_read(reinterpret_cast<const char*>(s) + sizeof(ContainerState) - 1);
                }
            }
        }
        if (k + kContentAhead < n) {
            if (const ContainerWrapper* w = wrappers[order[k + kContentAhead].second]) {
                if (const ContainerState* s = w->state()) {
                    if (const MapState* m = s->as<MapState>()) m->prefetch_entries();
                }
            }
        }
    };

    std::uint16_t layer = 0;
    for (std::size_t k = 0; k < n; ++k) {
        prefetch(k);
        const auto [depth, i] = order[k];
        ContainerStateDiff& entry = entries[i];
        if (depth == 0) {
            auto id = arena_->idx_to_id(entry.idx);
            log().warn("{} is not in arena. It could be a dangling container that was deleted before the shallow start version.",
                       id.has_value() ? "Some(" + debug_string(*id) + ")" : std::string("None"));
            continue;
        }
        if (!recording) {
            if (const auto* raw = std::get_if<ContainerDiff>(&entry.diff)) {
                if (!vesk::apply_diff(*state_of(i), *raw, access, entry.diff_mode).has_value()) failed_after_check();
            }
            entry.diff = EmptyForm{};
            continue;
        }
        while (depth > layer) {
            bring_back();
            current.swap(next);
            next.clear();
            ++layer;
        }
        if (std::holds_alternative<EmptyForm>(entry.diff)) {
            auto state = store_.get_or_create_mut(entry.idx);
            if (state.has_value()) {
                auto d = (*state)->to_diff(access);
                if (d.has_value()) {
                    out.push_back(ContainerStateDiff{entry.idx, std::move(*d), entry.bring_back, entry.diff_mode});
                    settle_last();
                }
            }
        } else {
            ContainerState* state = state_of(i);
            const ContainerDiff& raw = std::get<ContainerDiff>(entry.diff);
            out.push_back(ContainerStateDiff{entry.idx, EmptyForm{}, entry.bring_back, entry.diff_mode});
            DiffForm& into = out.back().diff;
            if (entry.bring_back || (!current.empty() && current.contains(entry.idx))) {
                if (!vesk::apply_diff(*state, raw, access, entry.diff_mode).has_value()) failed_after_check();
                auto d = state->to_diff(access);
                if (!d.has_value()) failed_after_check();
                into.emplace<EventDiff>(std::move(*d));
            } else {
                EventDiff& event = into.emplace<EventDiff>(UnknownEvent{});
                if (!apply_diff_and_convert(*state, raw, access, entry.diff_mode, event).has_value()) {
                    failed_after_check();
                }
            }
            entry.diff = EmptyForm{};
            settle_last();
        }
        if (!current.empty()) current.erase(entry.idx);
    }
    while (!current.empty() || !next.empty()) {
        bring_back();
        current.swap(next);
        next.clear();
    }

    frontiers = diff.version_after;
    // Blocks kept for reuse hold at most this many entries, so that one huge step does
    // not hold its memory for the rest of the document's life.
    constexpr std::size_t kSpareEntries = std::size_t{1} << 16;
    if (n <= kSpareEntries) apply_scratch_ = std::move(scratch);
    if (!recording) return {};
    diff.containers = std::move(out);
    if (entries.capacity() <= kSpareEntries) {
        entries.clear();
        spare_entries_ = std::move(entries);
    }
    record_diff(std::move(diff));
    return {};
}

void DocumentState::record_diff(StateDiff diff) {
    if (!recording_ || diff.containers.empty()) return;
    if (!recorded_.empty() && recorded_.back().trigger != diff.trigger) fatal("should call pre_txn before record_diff");
    recorded_.push_back(std::move(diff));
}

}  // namespace vesk
