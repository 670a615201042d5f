#include "vesk/document/state/events.hpp"

#include <algorithm>
#include <unordered_map>

#include "vesk/document/state/document_state.hpp"

namespace vesk {

namespace {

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

    struct Acc {
        EventDiff diff;
        Path path;
    };
    std::unordered_map<ContainerIdx, Acc> acc;
    std::vector<ContainerIdx> order;  // first appearance
    for (StateDiff& step : batch) {
        for (ContainerStateDiff& entry : step.containers) {
            auto* ev = std::get_if<EventDiff>(&entry.diff);
            if (ev == nullptr) fatal("called `Result::unwrap()` on an `Err` value: a recorded diff is not an event");
            auto it = acc.find(entry.idx);
            if (it == acc.end()) {
                std::optional<Path> path = get_path(entry.idx);
                if (!path.has_value()) continue;
                acc.emplace(entry.idx, Acc{std::move(*ev), std::move(*path)});
                order.push_back(entry.idx);
                continue;
            }
            auto composed = EventDiff::compose(std::move(it->second.diff), std::move(*ev));
            if (!composed.has_value()) fatal("event diff kinds differ");
            it->second.diff = std::move(*composed);
        }
    }

    std::sort(order.begin(), order.end());
    event.containers.reserve(order.size());
    std::vector<std::pair<std::size_t, std::int32_t>> keys;
    keys.reserve(order.size());
    for (ContainerIdx idx : order) {
        auto id = arena_->idx_to_id(idx);
        if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
        Acc& a = acc.at(idx);
        keys.emplace_back(a.path.size(), tie_key(*id));
        const bool unknown = id->get_type().is_unknown();
        event.containers.push_back(ContainerEvent{std::move(*id), idx, std::move(a.diff), std::move(a.path), unknown});
    }
    std::vector<std::size_t> perm(event.containers.size());
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<ContainerEvent> sorted;
    sorted.reserve(perm.size());
    for (std::size_t i : perm) sorted.push_back(std::move(event.containers[i]));
    event.containers = std::move(sorted);
    events_.push_back(std::move(event));
}

std::vector<DocEvent> DocumentState::take_events() {
    if (!recording_) return {};
    flush_recorded_diffs();
    std::vector<DocEvent> out = std::move(events_);
    events_.clear();
    return out;
}

}  // namespace vesk
