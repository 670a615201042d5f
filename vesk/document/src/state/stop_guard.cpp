#include "vesk/document/state/stop_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "vesk/document/state/apply_diff.hpp"
#include "vesk/document/state/document_state.hpp"
#include "vesk/document/store/inner_store.hpp"
#include "vesk/document/store/shallow_root_store.hpp"
#include "vesk/history/diff_calc/diff_calculator.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {

VeskError stopped_by(std::string_view what, const FatalError& e) {
    return VeskError::decode_error(fmt::format("{} stopped on damaged data: {}", what, e.what()));
}

namespace {

ByteSpan frontiers_key() {
    const std::string_view key = InnerStore::kFrontiersKey;
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// The stored table of the state a trimmed history starts at, as a snapshot holds it.
Result<SharedBytes> start_state_table(ShallowRootStore& root) {
    auto store = root.store().lock();
    auto kv = store->kv()->lock();
    (*kv)->set(frontiers_key(), SharedBytes(root.frontiers().encode()));
    return (*kv)->export_all();
}

}  // namespace

void rebuild_state_at(OpLog& oplog, DocumentState& state, const VersionVector& vv, const Frontiers& frontiers) {
    const bool recording = state.recording();
    // A trimmed history starts at its shallow root, so the rebuild starts from the
    // state stored there: from a blank state it would leave every container empty,
    // and the document could no longer write a snapshot that loads.
    const std::shared_ptr<ShallowRootStore> root = state.store().shallow_root_store();
    state.reset();
    if (recording) state.start_recording(Frontiers());
    (void)stop_as_error("the rebuild", [&]() -> Result<void> {
        VersionVector start_vv;
        Frontiers start;
        if (root != nullptr) {
            auto table = start_state_table(*root);
            if (!table.has_value()) return ve_core::unexpected(table.error());
            StateSections sections{std::nullopt, std::move(*table), frontiers, root->frontiers()};
            const auto ops = static_cast<std::uint64_t>(std::max<std::int64_t>(0, oplog.op_count()));
            auto loaded = state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(ops),
                                                    InternalString());
            if (!loaded.has_value()) return loaded;
            start = state.frontiers;
            auto at = oplog.oplog_frontiers_to_vv(start);
            if (!at.has_value())
                return ve_core::unexpected(VeskError::not_found("Cannot find the shallow root version"));
            start_vv = std::move(*at);
        }
        DiffCalculator calc(RetainMode::Once);
        auto diff = calc.diff_calc_checkout(oplog, start_vv, start, vv, frontiers);
        if (!diff.has_value()) return ve_core::unexpected(diff.error());
        StateDiff step;
        step.version_after = frontiers;
        step.origin = InternalString();
        step.trigger = EventTrigger::Checkout;
        for (ContainerDiffEntry& e : diff->entries) {
            if (!e.diff.has_value()) continue;
            step.containers.push_back(ContainerStateDiff{e.idx, std::move(*e.diff), e.recreated, e.mode});
        }
        return state.apply_diff(std::move(step), diff->mode);
    });
    if (recording) {
        // The rebuild's own events are nobody's news.
        state.stop_recording();
        state.start_recording(frontiers);
    }
}

}  // namespace vesk
