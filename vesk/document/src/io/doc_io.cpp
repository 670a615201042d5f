// The document's public import, export and checkout: each commits pending edits and
// holds the transaction lock for its work; events go out after every lock is released.
#include "vesk/document/checkout.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/io/export.hpp"
#include "vesk/document/io/import.hpp"
#include "vesk/document/io/shallow_export.hpp"
#include "ve_core/log.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Damage in stored history is a decode error; anything else an update writer meets is
// the engine's own fault.
VeskEncodeError update_encode_error(const VeskError& e) {
    // Other kinds are flattened to their display text inside an internal error, so callers can no
    // longer tell them apart by kind.
    const bool damage = e.kind() == VeskError::Kind::DecodeError || e.kind() == VeskError::Kind::DecodeDataCorruptionError;
    return damage ? vesk_encode_error_from_error(e) : VeskEncodeError::internal(e.display());
}

}  // namespace

// Gets an owning handle by upgrading the inner's reference to itself. Some handle must still own
// `inner`: a failed upgrade is fatal, not an error the caller can handle.
VeskDoc VeskDoc::from_inner(DocInner& inner) {
    auto handle = inner.self().upgrade();
    if (!handle.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    return VeskDoc(std::move(*handle));
}

namespace {

// Both import entries run through here and differ only in `source`. It matters just for a snapshot
// going into a blank document, where decode_snapshot runs check_snapshot_state on an Outside blob
// before loading it; updates take the same path either way.
Result<ImportStatus> import_from(VeskDoc& doc, ByteSpan bytes, const InternalString& origin, BlobSource source) {
    DocInner& d = doc.inner();
    // Pending edits must be committed first: import_snapshot_sections refuses a state whose
    // transaction is still open. `held` keeps the transaction lock, and what the commit carried
    // over, until the import is done.
    CommitResult held = commit_internal(d, CommitSettings{}, true);
    if (held.lock == nullptr) fatal("called `Option::unwrap()` on a `None` value");
    Result<ImportStatus> r = import_locked(d, bytes, origin, source);
    // The decoders refuse malformed input without logging; one line per refused import.
    if (!r.has_value()) ve_core::log::logger("vesk::document").warn("import refused: {}", r.error().display());
    // Reached on success and on refusal alike, so a failed import still leaves the document with a
    // renewed transaction.
    held.lock.reset();
    renew_transaction(d, std::move(held.carried));
    doc.emit_pending_events();
    return r;
}

}  // namespace

Result<ImportStatus> VeskDoc::import_with(ByteSpan bytes, InternalString origin) {
    return import_from(*this, bytes, origin, BlobSource::Stored);
}

Result<ImportStatus> VeskDoc::import_untrusted(ByteSpan bytes, InternalString origin) {
    return import_from(*this, bytes, origin, BlobSource::Outside);
}

// Failures below are put in `out` and leave the switch by `break` instead of returning, because
// each outcome has to pass the unlock and the transaction renewal at the end.
ve_core::expected<ByteVec, VeskEncodeError> VeskDoc::export_(const ExportMode& mode) {
    DocInner& d = inner();
    // Besides bringing pending edits into the history, this gives the lock a checkout asks of its
    // caller: the snapshot writers may move the state to another version and back.
    CommitResult held = commit_internal(d, CommitSettings{}, true);
    if (held.lock == nullptr) fatal("called `Option::unwrap()` on a `None` value");
    // A placeholder that each case overwrites; it would come back only for a `kind` outside the
    // listed ones.
    ve_core::expected<ByteVec, VeskEncodeError> out = ve_core::unexpected(VeskEncodeError::internal("unreachable"));
    switch (mode.kind) {
        case ExportMode::Kind::Snapshot: {
            auto sections = encode_fast_snapshot(d);
            if (!sections.has_value()) {
                out = ve_core::unexpected(sections.error());
                break;
            }
            out = encode_with_header(EncodeMode::FastSnapshot,
                                     [&](ByteVec& body) { return write_snapshot_sections(*sections, body); });
            break;
        }
        case ExportMode::Kind::Updates:
        case ExportMode::Kind::UpdatesInRange:
            // Both update kinds read the history alone and never move the state, so a detached
            // document needs no checkout here. The oplog lock lasts only while the body is
            // written.
            out = encode_with_header(EncodeMode::FastUpdates, [&](ByteVec& body) -> ve_core::expected<void, VeskEncodeError> {
                auto guard = d.oplog->lock();
                auto written = mode.kind == ExportMode::Kind::Updates
                                   ? encode_updates_since(**guard, mode.from, body)
                                   : encode_updates_in_spans(**guard, mode.spans, body);
                // A stored block that does not decode cannot be written out: its
                // decode error says so.
                if (!written.has_value()) return ve_core::unexpected(update_encode_error(written.error()));
                return {};
            });
            break;
        case ExportMode::Kind::ShallowSnapshot:
        case ExportMode::Kind::StateOnly:
        case ExportMode::Kind::SnapshotAt: {
            Frontiers f;
            if (mode.frontiers.has_value()) {
                f = *mode.frontiers;
            } else {
                // The default is the latest version of the history, not the one the state shows;
                // the two differ on a detached document. The guard ends with this block, before
                // check_export_frontiers locks the oplog itself.
                auto guard = d.oplog->lock();
                f = (*guard)->frontiers();
            }
            // Checked before a writer runs, so an unknown or trimmed version is refused without
            // moving the state.
            auto checked = check_export_frontiers(d, f);
            if (!checked.has_value()) {
                out = ve_core::unexpected(checked.error());
                break;
            }
            ve_core::expected<SnapshotSections, VeskEncodeError> sections = ve_core::unexpected(VeskEncodeError::internal("unreachable"));
            if (mode.kind == ExportMode::Kind::SnapshotAt) {
                sections = export_snapshot_at(d, f);
            } else {
                // These two writers also return the start version they settled on; only the
                // sections go into the blob.
                auto shallow = mode.kind == ExportMode::Kind::ShallowSnapshot ? export_shallow_snapshot(d, f)
                                                                              : export_state_only(d, f);
                if (shallow.has_value()) {
                    sections = std::move(shallow->sections);
                } else {
                    sections = ve_core::unexpected(shallow.error());
                }
            }
            if (!sections.has_value()) {
                out = ve_core::unexpected(sections.error());
                break;
            }
            // The mode is the same as for a full snapshot. An importer tells a shallow one by its
            // sections: the shallow root state is filled, and the latest state may be absent, in
            // which case it is rebuilt from the history.
            out = encode_with_header(EncodeMode::FastSnapshot,
                                     [&](ByteVec& body) { return write_snapshot_sections(*sections, body); });
            break;
        }
    }
    held.lock.reset();
    renew_transaction(d, std::move(held.carried));
    return out;
}

// Imported history can make this move fail, as in encode_fast_snapshot, so callers have to look at
// the result.
Result<void> VeskDoc::checkout_to_latest() { return checkout_to_latest_locked(inner(), true); }

}  // namespace vesk
