#include "vesk/containers/movable_list/snapshot_view.hpp"

#include <algorithm>
#include <vector>

#include "payload_walk.hpp"

namespace vesk {

namespace {

// Ids met along the walk, kept as runs of consecutive lamports of one peer. A list
// built by appending meets each peer's ids in rising order, which rules out a repeat
// at once; otherwise the runs are sorted and compared, never a table of every item.
// Without `keep_runs` only the rising order is followed: enough when it holds.
class IdRuns {
public:
    explicit IdRuns(bool keep_runs) : keep_runs_(keep_runs) {}

    void add(IdLp id) {
        if (!keep_runs_) {
            if (!rising_) return;
            std::uint64_t& end = peer_end(id.peer);
            if (id.lamport < end) rising_ = false;
            end = std::uint64_t{id.lamport} + 1;
            return;
        }
        if (!runs_.empty() && runs_.back().peer == id.peer && runs_.back().end == id.lamport) {
            ++runs_.back().end;
            ++peer_end(id.peer);
            return;
        }
        runs_.push_back(Run{id.peer, id.lamport, std::uint64_t{id.lamport} + 1});
        if (rising_) {
            std::uint64_t& end = peer_end(id.peer);
            if (id.lamport < end) rising_ = false;
            end = std::uint64_t{id.lamport} + 1;
        }
    }
    bool rising() const noexcept { return rising_; }
    // Only when the runs were kept or the order rose throughout.
    bool has_repeat() {
        if (rising_) return false;
        std::sort(runs_.begin(), runs_.end(),
                  [](const Run& a, const Run& b) { return a.peer != b.peer ? a.peer < b.peer : a.start < b.start; });
        for (std::size_t i = 1; i < runs_.size(); ++i) {
            if (runs_[i].peer == runs_[i - 1].peer && runs_[i].start < runs_[i - 1].end) return true;
        }
        return false;
    }

private:
    struct Run {
        PeerID peer;
        std::uint64_t start;
        std::uint64_t end;
    };
    // Where the peer's ids reached so far; with many peers the order is not tracked.
    std::uint64_t& peer_end(PeerID peer) {
        if (last_ < ends_.size() && ends_[last_].first == peer) return ends_[last_].second;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            if (ends_[i].first == peer) {
                last_ = i;
                return ends_[i].second;
            }
        }
        if (ends_.size() >= kTrackedPeers) {
            rising_ = false;
            return spare_;
        }
        last_ = ends_.size();
        ends_.emplace_back(peer, 0);
        return ends_.back().second;
    }

    static constexpr std::size_t kTrackedPeers = 32;
    std::vector<Run> runs_;
    std::vector<std::pair<PeerID, std::uint64_t>> ends_;
    std::size_t last_ = 0;
    std::uint64_t spare_ = 0;
    bool keep_runs_ = true;
    bool rising_ = true;
};

}  // namespace

bool MovableListSnapshotView::check_state(MovableListSnapshotView& view, ByteSpan state_bytes,
                                          std::uint64_t max_items) {
    // Most lists meet each peer's ids in rising order: a first walk that only follows
    // the order settles those without a run per item; the rest walk again with runs.
    switch (check_state_walk(view, state_bytes, max_items, false)) {
        case StateCheck::Refused: return false;
        case StateCheck::Accepted: return true;
        case StateCheck::NeedsRuns: break;
    }
    return check_state_walk(view, state_bytes, max_items, true) == StateCheck::Accepted;
}

MovableListSnapshotView::StateCheck MovableListSnapshotView::check_state_walk(MovableListSnapshotView& view, ByteSpan state_bytes,
                                               std::uint64_t max_items, bool keep_runs) {
    const std::uint64_t values = view.values_;
    IdRuns items(keep_runs);
    IdRuns elements(keep_runs);
    std::uint64_t visible = 0;
    std::uint64_t count = 0;
    compact::DecodeBudget limit(max_items);
    auto walked = movable_list_payload::walk(
        state_bytes, static_cast<std::size_t>(values), max_items == kNoItemLimit ? nullptr : &limit,
        [&](const IdFull& id, const movable_list_payload::VisibleRow& row) -> Result<void> {
            items.add(id.idlp());
            elements.add(row.elem_id);
            ++visible;
            ++count;
            return {};
        },
        [&](const IdFull& id) -> Result<void> {
            items.add(id.idlp());
            ++count;
            return {};
        });
    if (!walked.has_value()) return StateCheck::Refused;
    // The state would show only the visible items' values: a value part longer than
    // that is left to the decoder's reading.
    if (visible != values) return StateCheck::Refused;
    if (!keep_runs && !(elements.rising() && items.rising())) return StateCheck::NeedsRuns;
    if (elements.has_repeat() || items.has_repeat()) return StateCheck::Refused;
    view.items_ = count;
    return StateCheck::Accepted;
}

std::optional<MovableListSnapshotView> MovableListSnapshotView::open(const VeskValue& value, ByteSpan state_bytes,
                                                                    std::uint64_t max_items) {
    const VeskListValue* list = value.as_list();
    if (list == nullptr) return std::nullopt;
    MovableListSnapshotView view;
    view.values_ = list->data->size();
    if (!check_state(view, state_bytes, max_items)) return std::nullopt;
    view.decoded_ = value;
    return view;
}

std::optional<MovableListSnapshotView> MovableListSnapshotView::open_encoded(ByteSpan payload,
                                                                            std::uint64_t max_items) {
    // The value part as the list value reader takes it; any value it would refuse
    // leaves the record to the decoder.
    compact::Reader r(payload);
    auto n = r.u64();
    if (!n.has_value()) return std::nullopt;
    MovableListSnapshotView view;
    view.encoded_ = r.rest();
    // Every value takes at least one byte.
    if (*n > r.remaining()) return std::nullopt;
    view.marks_.reserve(static_cast<std::size_t>(*n / kMarkStride + 1));
    for (std::uint64_t i = 0; i < *n; ++i) {
        if (r.at_end()) return std::nullopt;
        if (i % kMarkStride == 0) view.marks_.push_back(view.encoded_.size() - r.remaining());
        if (!compact::skip_value(r).has_value()) return std::nullopt;
    }
    view.values_ = *n;
    view.encoded_ = view.encoded_.first(view.encoded_.size() - r.remaining());
    if (!check_state(view, r.rest(), max_items)) return std::nullopt;
    return view;
}

std::optional<VeskValue> MovableListSnapshotView::get(std::uint64_t index) const {
    if (index >= values_) return std::nullopt;
    if (decoded_.has_value()) return (*decoded_->as_list()->data)[static_cast<std::size_t>(index)];
    compact::Reader r(encoded_.subspan(marks_[static_cast<std::size_t>(index / kMarkStride)]));
    for (std::uint64_t k = index % kMarkStride; k > 0; --k) {
        if (!compact::skip_value(r).has_value()) return std::nullopt;
    }
    // Opening read every value, so this read cannot fail.
    auto v = compact::read_value(r);
    if (!v.has_value()) return std::nullopt;
    return std::move(*v);
}

std::optional<ContainerID> MovableListSnapshotView::child_at(std::uint64_t index) const {
    auto v = get(index);
    if (!v.has_value()) return std::nullopt;
    return v->as_container();
}

}  // namespace vesk
