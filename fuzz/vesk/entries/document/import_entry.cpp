#include <stdexcept>
#include <string>

#include "entries/document/document_entries.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/history/encoding/export_header.hpp"

namespace vesk::fuzz {

namespace {

MapHandler root_map(VeskDoc& doc, const char* name) {
    auto h = Handler::new_attached(ContainerID::root(InternalString(name), ContainerType::Map), doc.handle());
    if (!h.has_value()) throw std::logic_error("root map");
    return *h->as<MapHandler>();
}

void check(bool ok, const char* what) {
    if (!ok) throw std::logic_error(what);
}

// What a read or edit after an accepted import may answer besides a value: damaged
// content found late, or a container the history deleted.
bool is_decode_error(const VeskError& e) {
    return e.kind() == VeskError::Kind::DecodeError || e.kind() == VeskError::Kind::DecodeDataCorruptionError ||
           e.kind() == VeskError::Kind::ContainerDeleted;
}

// The error's own text goes with the failure, so that a seed that fails says why.
template <class T>
void check_read(const Result<T>& r, const char* what) {
    if (r.has_value() || is_decode_error(r.error())) return;
    throw std::logic_error(std::string(what) + ": " + r.error().display());
}

// Reads every container the document knows, following children, and edits each
// container it reaches once: a value or a clear decode error, never a stop.
void read_and_edit_everything(VeskDoc& doc) {
    std::vector<ContainerID> ids;
    const DocArena& arena = *doc.inner().arena;
    // The arena finds an id by its index alone; the kind given here is not looked at.
    for (std::uint32_t i = 0, n = arena.container_count(); i < n && i < 4096; ++i) {
        if (auto id = arena.idx_to_id(ContainerIdx::from_index_and_type(i, ContainerType::Map))) ids.push_back(*id);
    }
    for (const ContainerID& id : ids) {
        auto h = Handler::new_attached(id, doc.handle());
        check_read(h, "handler of a known container");
        if (!h.has_value()) continue;
        check_read(h->get_value(), "read after import");
        if (MapHandler* m = h->as<MapHandler>()) {
            check_read(m->insert("fz", VeskValue(std::int64_t{2})), "map edit after import");
        } else if (ListHandler* l = h->as<ListHandler>()) {
            check_read(l->insert(0, VeskValue(std::int64_t{2})), "list edit after import");
        } else if (MovableListHandler* ml = h->as<MovableListHandler>()) {
            check_read(ml->insert(0, VeskValue(std::int64_t{2})), "movable list edit after import");
        } else if (TextHandler* t = h->as<TextHandler>()) {
            check_read(t->insert(0, "z"), "text edit after import");
        }
    }
}

bool is_decode_error(const VeskEncodeError& e) { return e.kind() == VeskEncodeError::Kind::DecodeError; }

// What an export at an older version may answer besides bytes: damage found late, a
// version the document does not hold (before a shallow start), a container kind this
// version cannot rebuild there, or a shallow document's refusal to be forked.
void check_export(const ve_core::expected<ByteVec, VeskEncodeError>& r, const char* what) {
    if (r.has_value() || is_decode_error(r.error())) return;
    const VeskEncodeError& e = r.error();
    if (e.kind() == VeskEncodeError::Kind::FrontiersNotFound || e.kind() == VeskEncodeError::Kind::UnknownContainer) return;
    if (e.kind() == VeskEncodeError::Kind::InternalError && e.text().find("fork_at on shallow docs") != std::string::npos)
        return;
    throw std::logic_error(std::string(what) + ": " + e.display());
}

// The document is back at its latest version and attached.
void check_shown_latest(VeskDoc& doc, const char* what) {
    if (doc.is_detached() || doc.state_frontiers() != doc.oplog_frontiers())
        throw std::logic_error(std::string(what) + " left the document at another version");
}

// Shows the document at an older version every way there is: a checkout and back, and
// the three exports that move it. Each answers a value or a clear error, and leaves
// the document where it was.
void look_at(VeskDoc& doc, const Frontiers& version) {
    auto moved = doc.checkout(version);
    if (!moved.has_value()) {
        const VeskError& e = moved.error();
        const bool known = is_decode_error(e) || e.kind() == VeskError::Kind::FrontiersNotFound ||
                           e.kind() == VeskError::Kind::NotFoundError ||
                           e.kind() == VeskError::Kind::SwitchToVersionBeforeShallowRoot;
        if (!known) throw std::logic_error("checkout after import: " + e.display());
    }
    auto back = doc.attach();
    if (!back.has_value()) throw std::logic_error("back to the latest version: " + back.error().display());
    check_shown_latest(doc, "a checkout");
    check_export(doc.export_(ExportMode::snapshot_at(version)), "snapshot at an older version");
    check_shown_latest(doc, "a snapshot at an older version");
    check_export(doc.export_(ExportMode::shallow_snapshot(version)), "shallow snapshot from an older version");
    check_shown_latest(doc, "a shallow snapshot");
    check_export(doc.export_(ExportMode::state_only(version)), "state at an older version");
    check_shown_latest(doc, "a state-only snapshot");
}

// An older version: the one before the import, and one inside the imported history.
void look_at_older_versions(VeskDoc& doc, const Frontiers& before) {
    look_at(doc, before);
    const VersionVector vv = doc.oplog_vv();
    if (vv.entries().empty()) return;
    const auto& [peer, end] = *vv.entries().begin();
    if (end > 0) look_at(doc, Frontiers(ID{peer, static_cast<Counter>(end / 2)}));
}

void import_into(VeskDoc& doc, ByteSpan input) {
    const Frontiers version_before = doc.oplog_frontiers();
    auto before = doc.export_(ExportMode::snapshot());
    check(before.has_value(), "export before import");
    auto r = doc.import(input);
    if (!r.has_value()) {
        auto after = doc.export_(ExportMode::snapshot());
        check(after.has_value() && *after == *before, "a refused import changed the document");
        check(root_map(doc, "after").insert("k", VeskValue(std::int64_t{1})).has_value(), "edit after import");
    } else {
        check_read(root_map(doc, "after").insert("k", VeskValue(std::int64_t{1})), "edit after import");
        read_and_edit_everything(doc);
        look_at_older_versions(doc, version_before);
    }
    auto saved = doc.export_(ExportMode::snapshot());
    if (!saved.has_value()) throw std::logic_error("export after import: " + saved.error().display());
    check(doc.export_(ExportMode::all_updates()).has_value(), "updates export after import");
}

// Half the inputs (by a hash of their bytes) get their header checksum recomputed, as a
// hostile peer can: the checksum is no seal, and the decoders behind it must see the
// mutated bodies too.
bool reseal_wanted(ByteSpan input) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : input) h = (h ^ b) * 16777619u;
    return (h & 1u) != 0;
}


}  // namespace

const ByteVec& populated_snapshot() {
    static const ByteVec bytes = [] {
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        MapHandler project = root_map(doc, "project");
        (void)project.insert("name", VeskValue::string("Demo"));
        auto list = project.insert_container("clips", MovableListHandler::new_detached_state().to_handler());
        if (list.has_value()) {
            MovableListHandler clips = *list->as<MovableListHandler>();
            for (int k = 0; k < 4; ++k) {
                MapHandler clip = MapHandler::new_detached_state();
                (void)clip.insert("start", VeskValue(std::int64_t{k}));
                (void)clips.insert_container(k, clip.to_handler());
            }
        }
        auto text = project.insert_container("caption", TextHandler::new_detached_state().to_handler());
        if (text.has_value()) (void)text->as<TextHandler>()->insert(0, "hello");
        auto out = doc.export_(ExportMode::snapshot());
        return out.has_value() ? *out : ByteVec{};
    }();
    return bytes;
}

void import_entry(const std::uint8_t* data, std::size_t size) {
    ByteVec resealed;
    ByteSpan input(data, size);
    if (size >= kExportHeaderLen && reseal_wanted(input)) {
        resealed.assign(data, data + size);
        seal_header(resealed);
        input = ByteSpan(resealed);
    }
    {
        VeskDoc blank = VeskDoc::make();
        blank.start_auto_commit();
        import_into(blank, input);
    }
    VeskDoc populated = VeskDoc::make();
    populated.start_auto_commit();
    check(populated.import(populated_snapshot()).has_value(), "populated document loads");
    import_into(populated, input);
}

}  // namespace vesk::fuzz
