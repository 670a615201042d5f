#include "vesk/containers/movable_list/snapshot_view.hpp"

#include <algorithm>
#include <vector>

#include "payload_walk.hpp"

namespace vesk {

namespace {

// Ids met along the walk, kept as runs of consecutive lamports of one peer. A list
// built by appending meets each peer's ids in rising order, which rules out a repeat
// at once; otherwise the runs are sorted and compared, never a table of every item.
class IdRuns {
public:
    void add(IdLp id) {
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
    bool rising_ = true;
};

}  // namespace

std::optional<MovableListSnapshotView> MovableListSnapshotView::open(const VeskValue& value, ByteSpan state_bytes,
                                                                    std::uint64_t max_items) {
    const VeskListValue* list = value.as_list();
    if (list == nullptr) return std::nullopt;
    const std::size_t values = list->data->size();
    IdRuns items;
    IdRuns elements;
    std::uint64_t visible = 0;
    std::uint64_t count = 0;
    compact::DecodeBudget limit(max_items);
    auto walked = movable_list_payload::walk(
        state_bytes, values, max_items == kNoItemLimit ? nullptr : &limit,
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
    if (!walked.has_value()) return std::nullopt;
    // The state would show only the visible items' values: a value part longer than
    // that is left to the decoder's reading.
    if (visible != values) return std::nullopt;
    if (elements.has_repeat() || items.has_repeat()) return std::nullopt;
    return MovableListSnapshotView(value, count);
}

std::uint64_t MovableListSnapshotView::user_len() const noexcept { return value_.as_list()->data->size(); }

const VeskValue* MovableListSnapshotView::get(std::uint64_t index) const noexcept {
    const VeskValueList& values = *value_.as_list()->data;
    if (index >= values.size()) return nullptr;
    return &values[static_cast<std::size_t>(index)];
}

const ContainerID* MovableListSnapshotView::child_at(std::uint64_t index) const noexcept {
    const VeskValue* v = get(index);
    return v != nullptr ? v->as_container() : nullptr;
}

}  // namespace vesk
