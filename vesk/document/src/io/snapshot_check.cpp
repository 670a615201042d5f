#include "vesk/document/io/snapshot_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vesk/document/doc.hpp"
#include "vesk/document/io/import.hpp"
#include "vesk/document/state/stop_guard.hpp"
#include "vesk/document/store/shallow_root_store.hpp"
#include "vesk/history/kv/iter.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace vesk {

namespace {

// The scratch document never edits, so its peer id is never used.
class ScratchEntropy final : public Entropy {
public:
    std::uint64_t next_u64() override { return 1; }
};

VeskError disagreement(const ContainerID& id, std::string_view how) {
    return VeskError::decode_error(fmt::format("decode_snapshot: the state of {} {}", id, how));
}

// Whatever stops the check is damage in the snapshot: a caller is told so as a decode
// error, whichever layer met it.
VeskError as_decode_error(VeskError e) {
    if (e.kind() == VeskError::Kind::DecodeError || e.kind() == VeskError::Kind::DecodeDataCorruptionError) return e;
    return VeskError::decode_error(fmt::format("decode_snapshot: {}", e.display()));
}

using Form = InnerStore::StoredForm;

bool same_form(const Form& a, const Form& b) {
    // A hidden root left empty writes nothing; to a reader that is no record.
    const auto kind = [](const Form& f) { return f.kind == Form::Kind::Untouched ? Form::Kind::NoRecord : f.kind; };
    return kind(a) == kind(b) && (kind(a) != Form::Kind::Record || a.record == b.record);
}

// Compares the snapshot's state with the state the scratch document replayed. As the
// load reads it, the state of a trimmed history is its start state's table overlaid by
// the state table, which then holds only the containers changed since the start.
Result<void> compare_with_replay(DocumentState& replayed, DocArena& arena, const SnapshotSections& sections) {
    InnerStore& inner = replayed.store().inner();
    const StateContext ctx = replayed.store().context();
    MemKvStore kv(4096, kDocumentCompression, false);
    if (!sections.shallow_root_state_bytes.empty()) {
        auto root = kv.import_all(sections.shallow_root_state_bytes);
        if (!root.has_value()) return ve_core::unexpected(VeskError::decode_error(root.error()));
    }
    auto imported = kv.import_all(*sections.state_bytes);
    if (!imported.has_value()) return ve_core::unexpected(VeskError::decode_error(imported.error()));
    auto scan = kv.scan_once(Bound::unbounded(), Bound::unbounded());
    if (!scan.has_value()) return ve_core::unexpected(scan.error());
    std::vector<bool> seen(arena.container_count(), false);
    ByteVec key_scratch;
    const ByteSpan frontiers_key(reinterpret_cast<const std::uint8_t*>(InnerStore::kFrontiersKey.data()),
                                 InnerStore::kFrontiersKey.size());
    while (true) {
        auto step = (*scan)->next();
        if (!step.has_value()) return ve_core::unexpected(step.error());
        if (!step->has_value()) break;
        const auto& [key, record] = **step;
        if (std::ranges::equal(key.span(), frontiers_key)) continue;
        auto id = record_key_to_id(key.span(), key_scratch);
        if (!id.has_value()) return ve_core::unexpected(id.error());
        auto idx = arena.id_to_idx(*id);
        if (!idx.has_value()) return ve_core::unexpected(idx.error());
        const std::uint32_t at = idx->to_index();
        if (at >= seen.size()) seen.resize(at + 1, false);
        seen[at] = true;
        ContainerWrapper* mine = inner.get_wrapper(*idx);
        // A record the replay kept as it was stored (a trimmed history's start state
        // that nothing changed since) is written afresh, so both sides are spelled alike.
        if (mine != nullptr && mine->state() == nullptr) {
            auto built = mine->get_state_mut(*idx, ctx);
            if (!built.has_value()) return ve_core::unexpected(built.error());
        }
        const Form expected = mine != nullptr ? inner.stored_form(*idx, *mine) : Form{};
        if (expected.kind == Form::Kind::Record && expected.record == record) continue;
        // Another spelling of the same state is taken; anything else is not.
        auto given = wrapper_from_record(*id, record);
        if (!given.has_value()) return ve_core::unexpected(given.error());
        auto decoded = given->get_state_mut(*idx, ctx);
        if (!decoded.has_value()) return ve_core::unexpected(decoded.error());
        if (!same_form(inner.stored_form(*idx, *given), expected))
            return ve_core::unexpected(disagreement(*id, "is not what its history replays to"));
    }
    for (auto [idx, wrapper] : inner.store()) {
        const std::uint32_t at = idx.to_index();
        if (at < seen.size() && seen[at]) continue;
        if (inner.stored_form(idx, wrapper).kind != Form::Kind::Record) continue;
        auto id = arena.idx_to_id(idx);
        if (!id.has_value()) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        return ve_core::unexpected(disagreement(*id, "is missing though its history writes it"));
    }
    return {};
}

// Every record of the state a trimmed history starts at, decoded whole: nothing older
// than the history checks it, and a record no op after the start touches is otherwise
// first decoded when it is read.
Result<void> decode_start_state(DocumentState& replayed) {
    const std::shared_ptr<ShallowRootStore>& root = replayed.store().shallow_root_store();
    if (root == nullptr) return {};
    const StateContext ctx = replayed.store().context();
    auto inner = root->store().lock();
    auto loaded = inner->load_all();
    if (!loaded.has_value()) return loaded;
    for (auto [idx, wrapper] : inner->store()) {
        auto decoded = wrapper.get_state_mut(idx, ctx);
        if (!decoded.has_value()) return ve_core::unexpected(decoded.error());
    }
    return {};
}

}  // namespace

Result<void> check_snapshot_state(DocInner& d, const SnapshotSections& sections, const InternalString& origin) {
    // Without a state section the load replays the history itself; only the state a
    // trimmed history starts at has nothing to be checked against.
    const bool starts_trimmed = !sections.shallow_root_state_bytes.empty();
    if (!sections.state_bytes.has_value() && !starts_trimmed) return {};
    ScratchEntropy entropy;
    VeskDoc scratch = VeskDoc::make(d.clock, entropy);
    DocInner& s = scratch.inner();
    *s.config.text_style_config->write() = *d.config.text_style_config->read();
    *s.config.hidden_empty_roots->write() = *d.config.hidden_empty_roots->read();
    const SnapshotSections history{sections.oplog_bytes, std::nullopt, sections.shallow_root_state_bytes};
    // The replay moves the scratch state, which takes the holder of its transaction lock.
    auto held = s.txn->lock();
    auto replayed = import_snapshot_sections(s, history, origin);
    if (!replayed.has_value()) return ve_core::unexpected(as_decode_error(std::move(replayed.error())));
    auto compared = stop_as_error("the snapshot check", [&]() -> Result<void> {
        auto state = s.state->lock();
        auto whole = decode_start_state(*state);
        if (!whole.has_value()) return whole;
        if (!sections.state_bytes.has_value()) return whole;
        return compare_with_replay(*state, *s.arena, sections);
    });
    if (!compared.has_value()) return ve_core::unexpected(as_decode_error(std::move(compared.error())));
    return {};
}

}  // namespace vesk
