#include "vesk/document/state/events.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "vesk/document/state/document_state.hpp"
#include "vesk/primitives/slot_index.hpp"

namespace vesk {

namespace {

// A batch list kept for reuse holds at most this many steps.
constexpr std::size_t kKeptBatchSteps = 1024;

// Root containers first, then by the counter of the op that made the container
// (+1 in wrapping 32-bit arithmetic, compared signed).
std::int32_t tie_key(const ContainerID& id) {
    if (id.is_root()) return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(id.counter()) + 1u);
}

}  // namespace

void DocumentState::pre_txn(const InternalString& origin, EventTrigger trigger) {
    if (!recording_ || recorded_.empty()) return;
    const StateDiff& last = recorded_.back();
    if (last.origin != origin || last.trigger != trigger) flush_recorded_diffs();
}

void DocumentState::flush_recorded_diffs() {
    if (recorded_.empty()) return;
    std::vector<StateDiff> batch = std::move(recorded_);
    recorded_.clear();
    if (!batch_start_.has_value()) fatal("called `Option::unwrap()` on a `None` value");

    DocEvent event;
    event.from = std::move(*batch_start_);
    batch_start_ = batch.back().version_after;
    event.to = batch.back().version_after;
    event.origin = batch.front().origin;
    event.trigger = batch.front().trigger;

    // Each container's net change, in order of first appearance, found through a flat
    // index: a batch of many containers costs a few blocks, not one per container.
    struct Acc {
        ContainerIdx idx;
        EventDiff diff;
        Path path;
    };
    std::vector<Acc> acc;
    SlotIndex<16> index;
    for (StateDiff& step : batch) {
        for (ContainerStateDiff& entry : step.containers) {
            auto* ev = std::get_if<EventDiff>(&entry.diff);
            if (ev == nullptr) fatal("called `Result::unwrap()` on an `Err` value: a recorded diff is not an event");
            const std::uint32_t tag = SlotIndex<16>::tag_of(std::hash<ContainerIdx>{}(entry.idx));
            const std::uint32_t at = index.find(tag, [&](std::uint32_t pos) { return acc[pos].idx == entry.idx; });
            if (at == SlotIndex<16>::kNone) {
                std::optional<Path> path = get_path(entry.idx);
                if (!path.has_value()) continue;
                index.reserve(acc.size() + 1);
                index.insert(tag, static_cast<std::uint32_t>(acc.size()));
                acc.push_back(Acc{entry.idx, std::move(*ev), std::move(*path)});
                continue;
            }
            auto composed = EventDiff::compose(std::move(acc[at].diff), std::move(*ev));
            if (!composed.has_value()) fatal("event diff kinds differ");
            acc[at].diff = std::move(*composed);
        }
    }

    // Shallowest first, then by tie key, then by index.
    struct Key {
        std::size_t depth;
        std::int32_t tie;
        ContainerIdx idx;
        std::uint32_t at;
    };
    std::vector<Key> keys;
    keys.reserve(acc.size());
    std::vector<ContainerID> ids;
    ids.reserve(acc.size());
    for (std::uint32_t at = 0; at < acc.size(); ++at) {
        auto id = arena_->idx_to_id(acc[at].idx);
        if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
        keys.push_back(Key{acc[at].path.size(), tie_key(*id), acc[at].idx, at});
        ids.push_back(std::move(*id));
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.depth != b.depth) return a.depth < b.depth;
        if (a.tie != b.tie) return a.tie < b.tie;
        return a.idx < b.idx;
    });
    event.containers.reserve(keys.size());
    for (const Key& k : keys) {
        Acc& a = acc[k.at];
        const bool unknown = ids[k.at].get_type().is_unknown();
        event.containers.push_back(ContainerEvent{std::move(ids[k.at]), a.idx, std::move(a.diff), std::move(a.path), unknown});
    }
    events_.push_back(std::move(event));
    // The emptied list takes the next batch's steps, so recording a step allocates
    // nothing of its own.
    batch.clear();
    if (recorded_.empty() && batch.capacity() <= kKeptBatchSteps) recorded_.swap(batch);
}

std::vector<DocEvent> DocumentState::take_events() {
    if (!recording_) return {};
    flush_recorded_diffs();
    std::vector<DocEvent> out = std::move(events_);
    events_.clear();
    return out;
}

}  // namespace vesk
