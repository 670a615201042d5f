#include "vesk/history/diff_calc/calc_map.hpp"

#include <vector>

#include "vesk/history/oplog/oplog.hpp"

namespace vesk {
namespace {

bool same_value(const std::optional<VeskValue>& a, const std::optional<VeskValue>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
}

}  // namespace

Result<void> MapCalc::begin_pass(OpLog&, const VersionVector&, DiffMode mode) {
    latest_.clear();
    mode_ = mode;
    return {};
}

Result<void> MapCalc::record_op(OpLog&, const ContextOp& op, const VersionVector*) {
    if (mode_ == DiffMode::Checkout) return {};
    const MapKeySet* set = op.raw_op().content.as_map();
    if (set == nullptr) return ve_core::unexpected(diff_corruption());
    // An Import diff is read from the history cache; the writes kept here serve only
    // the Linear and ImportGreaterUpdates diffs.
    if (mode_ == DiffMode::Import) return {};
    const auto lamport = static_cast<Lamport>(op.lamport + op.start);
    auto it = latest_.find(set->key);
    if (it != latest_.end()) {
        const MapValue& old = it->second;
        if (IdLp{old.peer, old.lamp} > IdLp{op.peer, lamport}) return {};
        it->second = MapValue{set->value, op.peer, lamport};
        return {};
    }
    latest_.emplace(set->key, MapValue{set->value, op.peer, lamport});
    return {};
}

Result<std::pair<ContainerDiff, DiffMode>> MapCalc::compute_diff(ContainerIdx idx, OpLog& oplog,
                                                                 const DiffCalcVersionInfo& info,
                                                                 const NoteNewContainer& note) {
    MapRawDiff diff;
    if (mode_ == DiffMode::Linear || mode_ == DiffMode::ImportGreaterUpdates) {
        const DiffMode mode = mode_;
        for (auto& [key, value] : latest_) {
            if (value.value.has_value()) {
                auto r = note_if_container(*value.value, note);
                if (!r.has_value()) return ve_core::unexpected(r.error());
            }
            diff.set(key, std::move(value));
        }
        latest_.clear();
        mode_ = DiffMode::Checkout;
        return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(diff)), mode);
    }
    // Children set by the diff, in key order; noted once the cache is unlocked, so a
    // large diff is not walked a second time to find them.
    std::vector<ContainerID> children;
    {
        // The cache stays locked for the whole lookup: the walk and its store reads.
        auto cache = oplog.history_cache().lock();
        const HistoryCache::Reader reader = cache_reader(oplog);
        auto filled = cache->ensure_all_caches(reader);
        if (!filled.has_value()) return ve_core::unexpected(filled.error());
        // Keys come in order, so each entry goes in at the end of the diff.
        auto add = [&](MapKeyChange&& c) -> Result<void> {
            if (!c.to.has_value()) {
                diff.updated.emplace_hint(diff.updated.end(), std::move(c.key), MapRemove{});
            } else if (!c.from.has_value() || !same_value(c.from->value, c.to->value) ||
                       !(c.from->stamp == c.to->stamp)) {
                // A newer write of the same value (or a newer deletion of a deleted
                // key) changes no value but moves the stamp later writes are judged by.
                if (c.to->value.has_value()) {
                    if (const auto child = c.to->value->as_container()) children.push_back(*child);
                }
                diff.updated.emplace_hint(diff.updated.end(), std::move(c.key),
                                          MapValue{std::move(c.to->value), c.to->stamp.peer, c.to->stamp.lamport});
            }
            return {};
        };
        auto walked = cache->visit_map_changes(reader, idx, info.from_vv, info.to_vv, add);
        if (!walked.has_value()) return ve_core::unexpected(walked.error());
    }
    for (const ContainerID& child : children) {
        auto r = note(child);
        if (!r.has_value()) return ve_core::unexpected(r.error());
    }
    return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(diff)), DiffMode::Checkout);
}

void MapCalc::end_pass() {
    latest_.clear();
    mode_ = DiffMode::Checkout;
}

}  // namespace vesk
