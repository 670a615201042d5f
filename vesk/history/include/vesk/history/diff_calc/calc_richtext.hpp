#pragma once
// The rich-text calculator. In Linear passes (the target extends the source along one
// chain) it builds the text delta straight from the ops, composing deletions into it,
// so an insertion deleted later in the same pass leaves nothing. In every other pass
// it replays inserts, deletions and style anchors into a sequence tracker kept across
// computations and reads the diff off the tracker; text the tracker does not know is
// read from the shallow root (before the history's start) or the stored ops.
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/containers/tracker/tracker.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/diff_calc/calc_context.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"

namespace vesk {

class RichtextCalc {
public:
    // A style met by the tracker pass, with the end position of its range.
    struct StyleEntry {
        StyleOpRef op;
        std::uint32_t end = 0;
    };
    struct CrdtRecord {
        std::unique_ptr<SequenceTracker> tracker;
        std::vector<StyleEntry> styles;
        VersionVector start_vv;
        // Every op of the container below it was fed to the tracker (kept between the
        // computations of a Reused calculator); empty otherwise.
        VersionVector walked;
    };
    struct LinearRecord {
        RichtextRawDelta delta;
        std::optional<StyleEntry> pending_style;
    };

    Result<void> begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode);
    Result<void> record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to);
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx idx, OpLog& oplog,
                                                            const DiffCalcVersionInfo& info,
                                                            const NoteNewContainer& note);
    void end_pass();

    // After a computation that fed the tracker every op of the container below
    // `walked`: keeps the tracker for the next one when it holds at most `max_spans`
    // spans. False (nothing kept) in a Linear pass or past that size.
    bool keep_tracker(const VersionVector& walked, std::size_t max_spans);

    // Whether the tracker replayed every op of `peer` below `end`.
    bool holds(PeerID peer, Counter end) const;

    bool is_linear() const noexcept { return std::holds_alternative<LinearRecord>(record_); }
    const SequenceTracker* tracker() const noexcept;

private:
    Result<void> record_crdt(CrdtRecord& rec, OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to);
    Result<void> record_linear(LinearRecord& rec, OpLog& oplog, const ContextOp& op);

    std::variant<CrdtRecord, LinearRecord> record_;
};

}  // namespace vesk
