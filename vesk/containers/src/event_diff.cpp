/*
 * Combines, copies, tests and prints the change events of containers. An EventDiff holds one kind
 * of change and each operation switches on that kind; composing needs two diffs of the same kind.
 * List and text deltas sit behind pointers where null stands for an empty delta, so cloning,
 * testing and composing check for it. Map changes compose by keeping the later write of each key,
 * tree changes by concatenation and counters by addition.
 */
#include "vesk/containers/event_diff.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ve_core/debug_string.hpp"

namespace vesk {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

template <class V, class A, class VT, class AT>
std::string delta_text(const std::vector<DeltaItem<V, A>>& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& i : items) {
        if (!first) out += ", ";
        first = false;
        out += DeltaItemOps<V, A, VT, AT>::debug(i);
    }
    return out + "]";
}

std::string parent_text(const TreeEventParent& p) {
    if (!p.has_value()) return "Root";
    return fmt::format("Node({}@{})", p->counter, p->peer);
}

}  // namespace

// Merges two map steps. A key found in one step is kept; a key found in both goes to the greater
// IdLp, whichever step it came from: with lamport 5 in first and 3 in second, first's value stays.
// The test is strict, so equal ids also keep first's value, and both paths below must agree on
// that.
ResolvedMapDelta ResolvedMapDelta::compose(ResolvedMapDelta first, ResolvedMapDelta second) {
    // IdLp orders by lamport, then peer, both unsigned.
    auto later_wins = [](const ResolvedMapValue& later, const ResolvedMapValue& earlier) {
        return later.idlp > earlier.idlp;
    };
    // A step usually names a key or two: those go in place. A larger one is merged in one
    // pass over both key-ordered sets, so composing two large steps stays linear instead
    // of shifting the whole set once per key.
    if (second.updated.size() <= 2) {
        for (auto& [key, later] : second.updated) {
            auto it = first.updated.find(key);
            if (it == first.updated.end()) {
                first.updated.emplace(key, std::move(later));
            } else if (later_wins(later, it->second)) {
                it->second = std::move(later);
            }
        }
        return first;
    }
    ResolvedMapDelta out;
    auto a = first.updated.begin();
    auto b = second.updated.begin();
    const auto a_end = first.updated.end();
    const auto b_end = second.updated.end();
    while (a != a_end || b != b_end) {
        if (b == b_end || (a != a_end && a->first < b->first)) {
            // The walk visits keys in ascending order, so each new key belongs at the end and the
            // hint spares a search for its place.
            out.updated.emplace_hint(out.updated.end(), std::move(a->first), std::move(a->second));
            ++a;
        } else if (a == a_end || b->first < a->first) {
            out.updated.emplace_hint(out.updated.end(), std::move(b->first), std::move(b->second));
            ++b;
        } else {
            // The key is in both steps: one entry is written and both iterators advance, so the
            // losing value is dropped.
            ResolvedMapValue& kept = later_wins(b->second, a->second) ? b->second : a->second;
            out.updated.emplace_hint(out.updated.end(), std::move(a->first), std::move(kept));
            ++a;
            ++b;
        }
    }
    return out;
}

std::string debug_string(const ResolvedMapDelta& delta) {
    std::string out = "ResolvedMapDelta { updated: {";
    bool first = true;
    for (const auto& [key, v] : delta.updated) {
        if (!first) out += ", ";
        first = false;
        ve_core::append_debug_quoted(out, key.as_str());
        out += ": ";
        out += v.value.has_value() ? "Some(" + debug_string(*v.value) + ")" : std::string("None");
        out += " " + to_string(v.idlp);
    }
    out += "} }";
    return out;
}

// List and text deltas need an explicit clone because they are held by pointer; a null one clones
// as an empty delta. The other kinds are copied by value.
EventDiff EventDiff::clone() const {
    switch (kind()) {
        case Kind::List: return EventDiff(as_list() != nullptr ? as_list()->clone() : ListDelta());
        case Kind::Text: return EventDiff(as_text() != nullptr ? as_text()->clone() : TextDelta());
        case Kind::Map: return EventDiff(std::get<ResolvedMapDelta>(v_));
        case Kind::Tree: return EventDiff(std::get<TreeDiff>(v_));
        case Kind::Counter: return counter(std::get<double>(v_));
        case Kind::Unknown: break;
    }
    return EventDiff(UnknownEvent{});
}

std::optional<EventDiff::Kind> EventDiff::kind_from_code(std::uint8_t code) noexcept {
    // Codes 0 to 5 are cast straight to Kind, so this bound has to move together with the
    // enumeration. A larger code gives no kind instead of a value that no switch handles.
    if (code > 5) return std::nullopt;
    return static_cast<Kind>(code);
}

bool EventDiff::is_empty() const {
    switch (kind()) {
        case Kind::List: return as_list() == nullptr || as_list()->empty();
        case Kind::Text: return as_text() == nullptr || as_text()->empty();
        case Kind::Map: return std::get<ResolvedMapDelta>(v_).updated.empty();
        case Kind::Tree: return std::get<TreeDiff>(v_).items.empty();
        // Sums of doubles seldom cancel exactly: 0.1 + 0.2 - 0.3 leaves about 5.6e-17, which is
        // below the limit and so counts as no change. The absolute value makes the test the same
        // for both signs.
        case Kind::Counter: return std::fabs(std::get<double>(v_)) < kEpsilon;
        case Kind::Unknown: break;
    }
    return true;
}

ve_core::expected<EventDiff, EventDiff> EventDiff::compose(EventDiff first, EventDiff second) {
    // Diffs of different kinds cannot be combined. The caller gets first back through the error
    // side, while second is dropped.
    if (first.kind() != second.kind()) return ve_core::unexpected(std::move(first));
    switch (first.kind()) {
        case Kind::List: {
            auto& a = std::get<0>(first.v_);
            const auto& b = std::get<0>(second.v_);
            // A null first changes nothing, so second alone is the result. The text case below
            // follows the same rule.
            if (a == nullptr) return second;
            if (b != nullptr) a->compose(*b);
            return first;
        }
        case Kind::Text: {
            auto& a = std::get<1>(first.v_);
            const auto& b = std::get<1>(second.v_);
            if (a == nullptr) return second;
            if (b != nullptr) a->compose(*b);
            return first;
        }
        case Kind::Map:
            return EventDiff(ResolvedMapDelta::compose(std::move(std::get<ResolvedMapDelta>(first.v_)),
                                                       std::move(std::get<ResolvedMapDelta>(second.v_))));
        case Kind::Tree: {
            auto& a = std::get<TreeDiff>(first.v_).items;
            auto& b = std::get<TreeDiff>(second.v_).items;
            // Tree items are applied in order, so second's items must follow first's; nothing is
            // merged or cancelled, even when both name the same node.
            a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
            return first;
        }
        // Opposite changes cancel: +3 followed by -3 gives 0, which is_empty then reports as
        // empty.
        case Kind::Counter: return counter(std::get<double>(first.v_) + std::get<double>(second.v_));
        case Kind::Unknown: break;
    }
    return first;
}

std::string to_string(EventDiff::Kind k) {
    switch (k) {
        case EventDiff::Kind::List: return "List";
        case EventDiff::Kind::Text: return "Text";
        case EventDiff::Kind::Map: return "Map";
        case EventDiff::Kind::Tree: return "Tree";
        case EventDiff::Kind::Counter: return "Counter";
        case EventDiff::Kind::Unknown: break;
    }
    return "Unknown";
}

std::string debug_string(const TreeDiffItem& item) {
    std::string target = fmt::format("{}@{}", item.target.counter, item.target.peer);
    // The final else serves as the delete case. A further alternative in the action variant would
    // land there too, and would print as a delete if it had old_parent and old_index.
    return std::visit(
        [&](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, TreeCreate>) {
                return fmt::format("{} Create {{ parent: {}, index: {} }}", target, parent_text(a.parent), a.index);
            } else if constexpr (std::is_same_v<A, TreeMove>) {
                return fmt::format("{} Move {{ parent: {}, index: {}, old_parent: {}, old_index: {} }}", target,
                                   parent_text(a.parent), a.index, parent_text(a.old_parent), a.old_index);
            } else {
                return fmt::format("{} Delete {{ old_parent: {}, old_index: {} }}", target, parent_text(a.old_parent),
                                   a.old_index);
            }
        },
        item.action);
}

std::string debug_string(const EventDiff& diff) {
    switch (diff.kind()) {
        case EventDiff::Kind::List: return "List(" + delta_text<ListDeltaValue, ListDeltaMeta, ListValueOps, ListDeltaMetaOps>(diff.as_list()->items()) + ")";
        case EventDiff::Kind::Text: return "Text(" + delta_text<StringSlice, TextMeta, TextValueOps, TextMetaOps>(diff.as_text()->items()) + ")";
        case EventDiff::Kind::Map: return "Map(" + debug_string(*diff.as_map()) + ")";
        case EventDiff::Kind::Tree: {
            std::string out = "Tree([";
            bool first = true;
            for (const auto& item : diff.as_tree()->items) {
                if (!first) out += ", ";
                first = false;
                out += debug_string(item);
            }
            return out + "])";
        }
        case EventDiff::Kind::Counter: return fmt::format("Counter({})", *diff.as_counter());
        case EventDiff::Kind::Unknown: break;
    }
    return "Unknown";
}

}  // namespace vesk
