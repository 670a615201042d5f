/*
 * Turns the hints recorded with a local change into event diffs, without asking the document
 * state. Both commit_diffs overloads reduce their table to pairs of container index and hint span;
 * diffs_of sorts these, walks each container's ops beside its hints and cuts an op where a hint
 * ends. Converter then turns each hint, with the ops it covers, into diffs appended to one output
 * vector. The spans borrow the hint lists, so the table must not change during the call. Diffs
 * come out by ascending container index and, within a container, in hint order.
 */
#include "vesk/document/txn/commit_diffs.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

struct Converter {
    const CrdtChange& change;
    DocArena& arena;
    const DocWeak& doc;
    std::optional<DocHandle> handle;  // upgraded on the first child container

    // An op's lamport is the change's plus the op's distance from the change's first counter: a
    // change starting at counter 10 with lamport 40 gives its op at counter 13 lamport 43.
    Lamport lamport_of(const CrdtOp& op) const {
        return static_cast<Lamport>(std::uint64_t{change.lamport} +
                                    static_cast<std::uint64_t>(std::int64_t{op.counter} - change.id.counter));
    }

    // A plain value passes through; a container id becomes a reference to the child, which needs
    // its arena index. An id the arena cannot resolve is fatal, so children have to be registered
    // before their diff is built.
    ValueOrChild element(const VeskValue& v) {
        const std::optional<ContainerID> id = v.as_container();
        if (!id.has_value()) return v;
        // If the document is gone, a default DocHandle is stored instead, and the upgrade is not
        // tried again for later children.
        if (!handle.has_value()) handle = doc.upgrade().value_or(DocHandle());
        auto idx = arena.id_to_idx(*id);
        if (!idx.has_value()) fatal(fmt::format("called `Result::unwrap()` on an `Err` value: {}", idx.error().display()));
        return ChildContainerRef{id->get_type(), *handle, *idx};
    }

    void push_values(ListDelta& d, const VeskValueList& values, bool from_move) {
        ListDeltaValue chunk;
        for (const VeskValue& v : values) {
            // The test comes before the push, so a full chunk is flushed here only once another
            // value follows. With a capacity of 8, 20 values would go out as chunks of 8, 8 and 4,
            // and exactly 8 as one chunk after the loop; no values push nothing.
            if (chunk.size() == ListDeltaValue::capacity()) {
                d.push_insert(std::move(chunk), ListDeltaMeta{from_move});
                chunk = ListDeltaValue{};
            }
            chunk.push_back(element(v));
        }
        if (!chunk.empty()) d.push_insert(std::move(chunk), ListDeltaMeta{from_move});
    }

    static TextMeta meta_of(const HintStyles& styles) {
        TextMeta m;
        for (const auto& [key, style] : styles) m.entries.insert_or_assign(std::string(key.as_str()), style.value);
        return m;
    }

    // Expects ops to cover the hint's event_len exactly, which diffs_of ensures. Only text
    // inserts, list inserts and map sets read the ops; the other kinds are described fully by the
    // hint.
    void convert(const OpHint& hint, const std::vector<CrdtOp>& ops, ContainerIdx idx,
                 std::vector<ContainerStateDiff>& out) {
        auto emit = [&](EventDiff d) { out.push_back(ContainerStateDiff{idx, std::move(d), false, DiffMode::Linear}); };
        if (const auto* h = hint.get_if<OpHint::TextMark>()) {
            TextDelta d;
            // A mark from 2 to 5 becomes a retain of 2 without attributes and a retain of 3 with
            // the key. An empty range leaves just the plain retain, and the diff is still emitted.
            d.push_retain(h->start, TextMeta{});
            TextMeta m;
            m.entries.insert_or_assign(std::string(h->key.as_str()), h->value);
            if (h->end > h->start) d.push_retain(h->end - h->start, std::move(m));
            emit(std::move(d));
        } else if (const auto* h = hint.get_if<OpHint::TextInsert>()) {
            TextDelta d;
            d.push_retain(h->pos, TextMeta{});
            const TextMeta meta = meta_of(h->styles);
            for (const CrdtOp& op : ops) {
                const ListOp* list = op.content.as_list();
                const auto* ins = list == nullptr ? nullptr : list->get_if<ListOp::InsertText>();
                if (ins == nullptr) fatal("internal error: entered unreachable code: a text insert hint over another op");
                d.push_insert(StringSlice(ins->slice), meta);
            }
            emit(std::move(d));
        } else if (const auto* h = hint.get_if<OpHint::TextDelete>()) {
            TextDelta d;
            d.push_retain(static_cast<std::uint64_t>(h->span.start()), TextMeta{});
            d.push_delete(h->span.atom_len());
            emit(std::move(d));
        } else if (const auto* h = hint.get_if<OpHint::ListInsert>()) {
            // Each op gets a diff of its own, placed in the list as the earlier diffs leave it. A
            // hint at position 3 over ops of 2 and 4 values gives retains of 3 and 5.
            std::uint64_t before = 0;
            for (const CrdtOp& op : ops) {
                const ListOp* list = op.content.as_list();
                const auto* ins = list == nullptr ? nullptr : list->get_if<ListOp::Insert>();
                if (ins == nullptr) fatal("internal error: entered unreachable code: a list insert hint over another op");
                auto values = arena.get_values(ins->slice.start, ins->slice.end);
                if (!values.has_value()) {
                    fatal(fmt::format("called `Result::unwrap()` on an `Err` value: {}", values.error().display()));
                }
                ListDelta d;
                d.push_retain(h->pos + before, ListDeltaMeta{});
                push_values(d, *values, false);
                before += values->size();
                emit(std::move(d));
            }
        } else if (const auto* h = hint.get_if<OpHint::ListSet>()) {
            ListDelta d;
            d.push_retain(h->index, ListDeltaMeta{});
            d.push_delete(1);
            push_values(d, VeskValueList{h->value}, false);
            emit(std::move(d));
        } else if (const auto* h = hint.get_if<OpHint::ListMove>()) {
            // The insertion is composed onto the removal, so `to` counts positions in the list
            // without the moved element. Moving from 0 to 2 in a, b, c first leaves b, c and then
            // gives b, c, a. The insert carries the from_move mark, which tells it from a new
            // value.
            ListDelta removal;
            removal.push_retain(h->from, ListDeltaMeta{});
            removal.push_delete(1);
            ListDelta insertion;
            insertion.push_retain(h->to, ListDeltaMeta{});
            push_values(insertion, VeskValueList{h->value}, true);
            removal.compose(insertion);
            emit(std::move(removal));
        } else if (const auto* h = hint.get_if<OpHint::ListDelete>()) {
            ListDelta d;
            d.push_retain(static_cast<std::uint64_t>(h->span.start()), ListDeltaMeta{});
            d.push_delete(h->span.atom_len());
            emit(std::move(d));
        } else if (const auto* h = hint.get_if<OpHint::MapSet>()) {
            ResolvedMapDelta d;
            std::optional<ValueOrChild> value;
            // A hint without a value still enters its key in the delta, with an empty value.
            // ops.front() exists because a map hint has an event_len of 1.
            if (h->value.has_value()) value = element(*h->value);
            d.updated.insert_or_assign(h->key, ResolvedMapValue{std::move(value), IdLp{change.id.peer, lamport_of(ops.front())}});
            emit(std::move(d));
        } else if (const auto* h = hint.get_if<OpHint::TreeChange>()) {
            emit(TreeDiff{{h->item}});
        } else if (const auto* h = hint.get_if<OpHint::CounterAdd>()) {
            emit(EventDiff::counter(h->delta));
        }
        // TextMarkEnd: the end anchor of a mark has no event of its own.
    }
};

}  // namespace

namespace {

using HintSpan = std::span<const OpHint>;

std::vector<ContainerStateDiff> diffs_of(std::vector<std::pair<ContainerIdx, HintSpan>>& lists, const CrdtChange& change,
                                         DocArena& arena, const DocWeak& doc) {
    std::vector<ContainerStateDiff> out;
    std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The change's ops by container, each container's in change order: one pass and a
    // sort instead of a walk of every op per container.
    std::vector<std::pair<ContainerIdx, const CrdtOp*>> by_container;
    by_container.reserve(change.ops.size());
    for (const CrdtOp& op : change.ops) by_container.emplace_back(op.container, &op);
    // Must be stable: ops of one container are later matched to hints by position, and a
    // reordering would give a hint the wrong ops.
    std::stable_sort(by_container.begin(), by_container.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    Converter conv{change, arena, doc, std::nullopt};
    std::vector<const CrdtOp*> ops;
    std::vector<CrdtOp> taken;
    auto next_group = by_container.begin();
    // Both sequences ascend, so next_group only moves forward; it passes over ops of containers
    // that have no hints.
    for (const auto& [idx, list] : lists) {
        ops.clear();
        while (next_group != by_container.end() && next_group->first < idx) ++next_group;
        for (; next_group != by_container.end() && next_group->first == idx; ++next_group) ops.push_back(next_group->second);
        if (ops.empty()) continue;

        std::size_t next_op = 0;
        std::optional<CrdtOp> rest;  // the uncovered tail of an op cut between two hints
        std::size_t next_hint = 0;
        while (rest.has_value() || next_op < ops.size()) {
            if (next_hint == list.size()) fatal("Missing hint for op");
            const OpHint& hint = list[next_hint++];
            const std::uint64_t want = hint.event_len();
            std::uint64_t got = 0;
            taken.clear();
            // Gathers ops until the hint is full. Take ops of 3 and 5 atoms under two hints of 4:
            // the first hint gets the 3 atoms and slice 0 to 1 of the second op, and the other 4
            // atoms wait in rest for the second hint.
            while (got < want && (rest.has_value() || next_op < ops.size())) {
                CrdtOp op = rest.has_value() ? std::move(*rest) : *ops[next_op++];
                // A moved-from optional still has a value, so it has to be reset or the tail would
                // be taken twice.
                rest.reset();
                const std::uint64_t len = op.atom_len();
                if (got + len <= want) {
                    got += len;
                    taken.push_back(std::move(op));
                } else {
                    // The op runs past this hint (ops merge where hints may not): cut it.
                    const std::uint64_t part = want - got;
                    taken.push_back(op.slice(0, part));
                    rest.emplace(op.slice(part, len));
                    got = want;
                }
            }
            if (got != want) fatal(fmt::format("Op/hint length mismatch: ops cover {}, the hint {}", got, want));
            conv.convert(hint, taken, idx, out);
        }
        // Hints left once the ops are used up are dropped.
    }
    return out;
}

}  // namespace

std::vector<ContainerStateDiff> commit_diffs(const HintTable& hints, const CrdtChange& change, DocArena& arena,
                                             const DocWeak& doc) {
    std::vector<std::pair<ContainerIdx, HintSpan>> lists;
    lists.reserve(hints.size());
    for (const auto& [idx, list] : hints) lists.emplace_back(idx, HintSpan(list.begin(), list.size()));
    return diffs_of(lists, change, arena, doc);
}

std::vector<ContainerStateDiff> commit_diffs(const std::unordered_map<ContainerIdx, std::vector<OpHint>>& hints,
                                             const CrdtChange& change, DocArena& arena, const DocWeak& doc) {
    std::vector<std::pair<ContainerIdx, HintSpan>> lists;
    lists.reserve(hints.size());
    // The map's iteration order does not matter, since diffs_of sorts the lists.
    for (const auto& [idx, list] : hints) lists.emplace_back(idx, HintSpan(list));
    return diffs_of(lists, change, arena, doc);
}

}  // namespace vesk
