#include "entries/document/resealed_entry.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "vesk/document/doc.hpp"
#include "vesk/document/handler/counter.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/document/handler/tree.hpp"
#include "vesk/document/state/document_state.hpp"
#include "vesk/document/state/stop_guard.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/kv/mem_store.hpp"
#include "vesk/history/kv/sstable.hpp"
#include "vesk_test/seed_mutation.hpp"

namespace vesk::fuzz {

namespace {

class FixedEntropy final : public Entropy {
public:
    explicit FixedEntropy(std::uint64_t next) : next_(next) {}
    std::uint64_t next_u64() override { return next_++; }

private:
    std::uint64_t next_;
};

class FixedClock final : public Clock {
public:
    std::int64_t now_seconds() override { return 1700000000; }
};

// Each document keeps a reference to its id source: one per document, at a fixed
// address, dropped when no document of a run is left.
std::deque<FixedEntropy>& entropy_sources() {
    static std::deque<FixedEntropy> sources;
    return sources;
}

// Peer ids counting up from `peer`, so that a run is the same run every time.
VeskDoc fixed_doc(std::uint64_t peer) {
    static FixedClock clock;
    FixedEntropy& entropy = entropy_sources().emplace_back(peer);
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    return doc;
}

template <class H>
H root(VeskDoc& doc, const char* name, ContainerType type) {
    auto h = Handler::new_attached(ContainerID::root(InternalString(name), type), doc.handle());
    if (!h.has_value()) throw std::logic_error(std::string("root handler ") + name);
    return *h->as<H>();
}

template <class R>
void must(const R& r, const char* what) {
    if (!r.has_value()) throw std::logic_error(std::string("writer document: ") + what);
}

std::vector<NamedBlob> make_writer_blobs() {
    VeskDoc doc = fixed_doc(7);
    MapHandler project = root<MapHandler>(doc, "project", ContainerType::Map);
    must(project.insert("name", VeskValue::string("Demo")), "map insert");
    TextHandler text = root<TextHandler>(doc, "caption", ContainerType::Text);
    must(text.insert(0, "héllo wörld"), "text insert");
    ListHandler list = root<ListHandler>(doc, "list", ContainerType::List);
    must(list.insert(0, VeskValue(std::int64_t{1})), "list insert");
    must(list.insert(1, VeskValue::string("two")), "list insert");
    MovableListHandler clips = root<MovableListHandler>(doc, "clips", ContainerType::MovableList);
    for (int k = 0; k < 3; ++k) must(clips.insert(static_cast<std::uint64_t>(k), VeskValue(std::int64_t{k})), "insert");
    TreeHandler tree = root<TreeHandler>(doc, "tree", ContainerType::Tree);
    std::vector<TreeID> nodes;
    for (int k = 0; k < 4; ++k) {
        auto n = tree.create(TreeParent::root(), static_cast<std::size_t>(k));
        must(n, "tree create");
        nodes.push_back(*n);
    }
    auto child = tree.create(TreeParent::node(nodes[0]), 0);
    must(child, "tree create");
    must(tree.node_meta(nodes[0])->insert("title", VeskValue::string("intro")), "meta insert");
    must(tree.node_meta(*child)->insert("at", VeskValue(std::int64_t{3})), "meta insert");
    doc.commit();
    const VersionVector v1 = doc.oplog_vv();
    const Frontiers f1 = doc.oplog_frontiers();

    must(text.delete_(1, 2), "text delete");
    must(text.mark(0, 3, "bold", VeskValue(true)), "text mark");
    must(clips.mov(0, 2), "move");
    must(clips.set(1, VeskValue::string("set")), "set");
    must(tree.mov(nodes[3], TreeParent::node(nodes[1]), 0), "tree move");
    must(tree.mov(nodes[2], TreeParent::root(), 0), "tree move");
    must(tree.delete_node(nodes[1]), "tree delete");
    CounterHandler counter = root<CounterHandler>(doc, "count", ContainerType::Counter);
    must(counter.increment(2.5), "counter");
    must(project.insert_container("sub", TreeHandler::new_detached_state().to_handler()), "child");
    doc.commit();

    std::vector<NamedBlob> out;
    auto add = [&](const char* name, const ExportMode& mode) {
        auto r = doc.export_(mode);
        if (!r.has_value()) throw std::logic_error(std::string("writer export ") + name + ": " + r.error().display());
        out.push_back(NamedBlob{name, *r});
    };
    add("snapshot", ExportMode::snapshot());
    add("all_updates", ExportMode::all_updates());
    add("updates_since", ExportMode::updates(v1));
    add("updates_in_range", ExportMode::updates_in_range({IdSpan{doc.peer_id(), CounterRange{2, 12}}}));
    add("shallow_snapshot", ExportMode::shallow_snapshot(f1));
    add("state_only", ExportMode::state_only(std::nullopt));
    add("state_only_at", ExportMode::state_only(f1));
    add("snapshot_at", ExportMode::snapshot_at(f1));
    // Blocks large enough to be stored compressed, so that damaged frames reach the
    // block decoder.
    std::string typed;
    for (int i = 0; typed.size() < 3000; ++i) typed += "take " + std::to_string(i) + ": the light moves left. ";
    must(text.insert(0, typed), "text insert");
    doc.commit();
    add("long_text_snapshot", ExportMode::snapshot());
    return out;
}

// A small project-shaped document with a tree, as peers already hold one. Its latest
// change is a second peer's: the first peer's block (list values among its ops) is then
// read back from its bytes only by what needs it, an import among them.
struct Populated {
    ByteVec snapshot;
    // The first peer's next changes, made on its own copy: taken, they continue its
    // stored block, so an import of them reads that block before any check refuses it.
    ByteVec continued;
};

const Populated& populated() {
    static const Populated made = [] {
        Populated out;
        VeskDoc doc = fixed_doc(1000);
        MapHandler project = root<MapHandler>(doc, "project", ContainerType::Map);
        must(project.insert("name", VeskValue::string("Mine")), "map insert");
        TreeHandler tree = root<TreeHandler>(doc, "tree", ContainerType::Tree);
        auto n = tree.create(TreeParent::root(), 0);
        must(n, "tree create");
        must(tree.create(TreeParent::node(*n), 0), "tree create");
        TextHandler text = root<TextHandler>(doc, "caption", ContainerType::Text);
        must(text.insert(0, "mine"), "text insert");
        ListHandler list = root<ListHandler>(doc, "list", ContainerType::List);
        must(list.insert_many(0, {VeskValue(std::int64_t{1}), VeskValue::string("two"), VeskValue(3.5)}), "list insert");
        doc.commit();
        const VersionVector first_vv = doc.oplog_vv();
        auto first = doc.export_(ExportMode::snapshot());
        must(first, "snapshot export");
        doc.renew_peer_id();
        must(project.insert("rate", VeskValue(std::int64_t{25})), "map insert");
        doc.commit();
        auto snapshot = doc.export_(ExportMode::snapshot());
        must(snapshot, "snapshot export");
        out.snapshot = *snapshot;

        VeskDoc again = fixed_doc(1000);
        must(again.import(*first), "first peer's copy");
        ListHandler more = root<ListHandler>(again, "list", ContainerType::List);
        must(more.insert_many(1, {VeskValue::string("four"), VeskValue(std::int64_t{5})}), "list insert");
        TextHandler caption = root<TextHandler>(again, "caption", ContainerType::Text);
        must(caption.insert(4, " too"), "text insert");
        again.commit();
        auto continued = again.export_(ExportMode::updates(first_vv));
        must(continued, "updates export");
        out.continued = *continued;
        return out;
    }();
    return made;
}

// What went wrong with one blob, empty when nothing did: faults (a refusal that changed
// the document, an internal error, a stop) and, apart, ways in which a taken blob was
// not taken whole (its state is not its history, something it writes does not load).
struct Findings {
    std::vector<std::string> lines;
    std::vector<std::string> not_whole;
    bool accepted = false;
    void add(std::string s) { lines.push_back(std::move(s)); }
    void add_not_whole(std::string s) { not_whole.push_back(std::move(s)); }
};

// Decode errors (damage met late) and ContainerDeleted (a history that removed the
// container) are clear answers after an accepted import; an edit may also be refused
// for what the document now holds (a node deleted, an index past the end).
bool clear_answer(const VeskError& e, bool edit) {
    switch (e.kind()) {
        case VeskError::Kind::DecodeError:
        case VeskError::Kind::DecodeDataCorruptionError:
        case VeskError::Kind::ContainerDeleted: return true;
        case VeskError::Kind::TreeError:
        case VeskError::Kind::OutOfBound: return edit;
        default: return false;
    }
}

template <class T>
void expect_answer(const Result<T>& r, const std::string& what, bool edit, Findings& f) {
    if (r.has_value() || clear_answer(r.error(), edit)) return;
    f.add(what + ": " + r.error().display());
}

void expect_export(VeskDoc& doc, const ExportMode& mode, const std::string& what, Findings& f) {
    auto r = doc.export_(mode);
    if (r.has_value()) return;
    const VeskEncodeError& e = r.error();
    switch (e.kind()) {
        case VeskEncodeError::Kind::FrontiersNotFound:
        case VeskEncodeError::Kind::UnknownContainer: return;
        case VeskEncodeError::Kind::DecodeError:
            // Damage met late: a clear answer, but the blob was not taken whole.
            f.add_not_whole(what + ": " + e.display());
            return;
        case VeskEncodeError::Kind::InternalError:
            // A shallow document refuses to be forked: a clear answer, not a fault.
            if (e.text().find("fork_at on shallow docs") != std::string::npos) return;
            break;
        default: break;
    }
    f.add(what + ": " + e.display());
}

// Reads every container the document knows and, when `edit`, edits each (trees node
// by node).
void read_and_edit_everything(VeskDoc& doc, Findings& f, bool edit) {
    std::vector<ContainerID> ids;
    const DocArena& arena = *doc.inner().arena;
    for (std::uint32_t i = 0, n = arena.container_count(); i < n && i < 512; ++i) {
        if (auto id = arena.idx_to_id(ContainerIdx::from_index_and_type(i, ContainerType::Map))) ids.push_back(*id);
    }
    for (const ContainerID& id : ids) {
        const std::string name = fmt::format("{}", id);
        auto h = Handler::new_attached(id, doc.handle());
        expect_answer(h, "handler of " + name, false, f);
        if (!h.has_value()) continue;
        expect_answer(h->get_value(), "value of " + name, false, f);
        if (!edit) continue;
        if (MapHandler* m = h->as<MapHandler>()) {
            expect_answer(m->insert("rs", VeskValue(std::int64_t{2})), "map edit of " + name, true, f);
        } else if (ListHandler* l = h->as<ListHandler>()) {
            expect_answer(l->insert(0, VeskValue(std::int64_t{2})), "list edit of " + name, true, f);
        } else if (MovableListHandler* ml = h->as<MovableListHandler>()) {
            expect_answer(ml->insert(0, VeskValue(std::int64_t{2})), "movable list insert in " + name, true, f);
            expect_answer(ml->mov(0, 0), "movable list move in " + name, true, f);
        } else if (TextHandler* t = h->as<TextHandler>()) {
            expect_answer(t->insert(0, "z"), "text insert in " + name, true, f);
            expect_answer(t->mark(0, 1, "bold", VeskValue(true)), "text mark in " + name, true, f);
            expect_answer(t->delete_(0, 1), "text delete in " + name, true, f);
        } else if (CounterHandler* c = h->as<CounterHandler>()) {
            expect_answer(c->increment(1.0), "counter edit of " + name, true, f);
        } else if (TreeHandler* tr = h->as<TreeHandler>()) {
            auto kids = tr->children(TreeParent::root());
            expect_answer(kids, "tree children of " + name, false, f);
            expect_answer(tr->hierarchy(TreeParent::root()), "tree hierarchy of " + name, false, f);
            auto made = tr->create(TreeParent::root(), 0);
            expect_answer(made, "tree create in " + name, true, f);
            if (kids.has_value()) {
                for (std::size_t k = 0; k < kids->size() && k < 8; ++k) {
                    const TreeID node = (*kids)[k];
                    expect_answer(tr->node_meta(node), "tree meta in " + name, false, f);
                    expect_answer(tr->index_of(node), "tree index in " + name, false, f);
                    expect_answer(tr->children(TreeParent::node(node)), "tree children in " + name, false, f);
                    if (made.has_value()) {
                        expect_answer(tr->mov(*made, TreeParent::node(node), 0), "tree move in " + name, true, f);
                    }
                }
                if (!kids->empty()) expect_answer(tr->delete_node(kids->back()), "tree delete in " + name, true, f);
            }
        }
    }
}

void export_every_mode(VeskDoc& doc, const Frontiers& older, const std::string& when, Findings& f) {
    expect_export(doc, ExportMode::snapshot(), "snapshot " + when, f);
    expect_export(doc, ExportMode::all_updates(), "all updates " + when, f);
    expect_export(doc, ExportMode::updates(VersionVector()), "updates from nothing " + when, f);
    const VersionVector vv = doc.oplog_vv();
    std::vector<IdSpan> spans;
    for (const auto& [peer, end] : vv.entries())
        spans.push_back(IdSpan{peer, CounterRange{static_cast<Counter>(end / 2), static_cast<Counter>(end)}});
    expect_export(doc, ExportMode::updates_in_range(spans), "updates in range " + when, f);
    expect_export(doc, ExportMode::shallow_snapshot(older), "shallow snapshot " + when, f);
    expect_export(doc, ExportMode::shallow_snapshot(doc.oplog_frontiers()), "shallow snapshot at the end " + when, f);
    expect_export(doc, ExportMode::state_only(std::nullopt), "state only " + when, f);
    expect_export(doc, ExportMode::state_only(older), "state only at an older version " + when, f);
    expect_export(doc, ExportMode::snapshot_at(older), "snapshot at an older version " + when, f);
    if (doc.is_detached() || doc.state_frontiers() != doc.oplog_frontiers()) {
        f.add("an export " + when + " left the document at another version");
    }
}

// The records of a snapshot's state table (key and value bytes in key order), or why
// there are none.
std::string state_records(const ByteVec& blob) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kExportHeaderLen)));
    if (!sections.has_value()) return "<sections unreadable: " + sections.error().display() + ">";
    if (!sections->state_bytes.has_value()) return "<no state>";
    MemKvStore kv(4096, CompressionType::LZ4, false);
    if (!kv.import_all(*sections->state_bytes).has_value()) return "<state table unreadable>";
    std::string out;
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    while (scan.has_value()) {
        auto step = (*scan)->next();
        if (!step.has_value()) return out + "<state record unreadable>";
        if (!step->has_value()) break;
        out += fmt::format("{:02x} = {:02x}\n", fmt::join((*step)->first.span(), ""),
                           fmt::join((*step)->second.span(), ""));
    }
    return out;
}

// Every container of the document decoded and marked changed, so that its next
// snapshot writes each record afresh: two spellings of one state then read alike. A
// record that does not decode stays as it is.
void rewrite_every_record(VeskDoc& doc) {
    auto state = doc.inner().state->lock();
    ContainerStore& store = state->store();
    if (!store.inner().load_all().has_value()) return;
    std::vector<ContainerIdx> held;
    for (auto [idx, wrapper] : store.inner().store()) held.push_back(idx);
    for (ContainerIdx idx : held) (void)store.get_or_create_mut(idx);
}

std::string state_records_of(VeskDoc& doc, const std::string& what, Findings& f) {
    auto saved = doc.export_(ExportMode::snapshot());
    if (saved.has_value()) return state_records(*saved);
    f.add_not_whole(what + " does not export: " + saved.error().display());
    return {};
}

// The document's state against what its own history replays to, and its snapshot
// against what that snapshot loads to.
void expect_state_is_history(VeskDoc& doc, const std::string& when, Findings& f) {
    doc.commit();
    auto saved = doc.export_(ExportMode::snapshot());
    if (!saved.has_value()) {
        f.add_not_whole("snapshot " + when + ": " + saved.error().display());
        return;
    }
    // Export → import: the snapshot loads into a blank document that writes it again.
    VeskDoc reloaded = fixed_doc(6000);
    auto loaded = reloaded.import(*saved);
    if (!loaded.has_value()) {
        f.add_not_whole("the snapshot " + when + " does not load: " + loaded.error().display());
        return;
    }
    if (state_records_of(reloaded, "the reloaded snapshot " + when, f) != state_records(*saved))
        f.add_not_whole("the snapshot " + when + " loads to another state");
    if (reloaded.oplog_vv() != doc.oplog_vv() || reloaded.oplog_frontiers() != doc.oplog_frontiers())
        f.add_not_whole("the snapshot " + when + " loads to another version");
    rewrite_every_record(reloaded);
    const std::string records = state_records_of(reloaded, "the rewritten state " + when, f);
    // The state rebuilt from the history alone (from the state a trimmed history starts at).
    {
        auto oplog = reloaded.inner().oplog->lock();
        auto state = reloaded.inner().state->lock();
        const Frontiers at = state->frontiers;
        auto vv = (*oplog)->oplog_frontiers_to_vv(at);
        if (!vv.has_value()) {
            f.add_not_whole("the version shown " + when + " is not in the history");
            return;
        }
        rebuild_state_at(**oplog, *state, *vv, at);
    }
    const std::string rebuilt = state_records_of(reloaded, "the state rebuilt " + when, f);
    if (rebuilt != records)
        f.add_not_whole("the state " + when + " is not what its history replays to:\n" + records + "replays to\n" + rebuilt);
    // A full history also loads as updates into a blank document, to the same state.
    const bool full = [&] {
        auto oplog = doc.inner().oplog->lock();
        return (*oplog)->dag().shallow_root_frontiers().empty();
    }();
    if (!full) return;
    auto updates = doc.export_(ExportMode::all_updates());
    if (!updates.has_value()) {
        f.add_not_whole("all updates " + when + ": " + updates.error().display());
        return;
    }
    VeskDoc replayed = fixed_doc(7000);
    auto r = replayed.import(*updates);
    if (!r.has_value()) {
        f.add_not_whole("the history " + when + " does not load as updates: " + r.error().display());
        return;
    }
    const std::string imported = state_records_of(replayed, "the replayed history " + when, f);
    if (imported != records)
        f.add_not_whole("the state " + when + " is not what its history imports to:\n" + records + "imports to\n" + imported);
}

// One blob into one document; what went wrong, if anything.
Findings import_and_use(VeskDoc& doc, ByteSpan input) {
    Findings f;
    const Frontiers before_version = doc.oplog_frontiers();
    auto before = doc.export_(ExportMode::snapshot());
    if (!before.has_value()) {
        f.add("export before the import: " + before.error().display());
        return f;
    }
    // Made after the import: a container known beforehand would make a blank document
    // take a snapshot as changes, and its state section would never be read.
    auto r = doc.import_untrusted(input);
    MapHandler after = root<MapHandler>(doc, "after", ContainerType::Map);
    if (!r.has_value()) {
        auto now = doc.export_(ExportMode::snapshot());
        if (!now.has_value() || *now != *before) f.add("a refused import changed the document");
        auto edit = after.insert("k", VeskValue(std::int64_t{1}));
        if (!edit.has_value()) f.add("edit after a refused import: " + edit.error().display());
        // New values may take the places of what the refusal dropped: a history the
        // import read must still say what it said.
        if (doc.oplog_vv().empty()) return f;
        ListHandler more = root<ListHandler>(doc, "after_list", ContainerType::List);
        auto added = more.insert_many(0, {VeskValue::string("a"), VeskValue::string("b"), VeskValue::string("c"),
                                          VeskValue::string("d"), VeskValue::string("e")});
        if (!added.has_value()) f.add("list edit after a refused import: " + added.error().display());
        expect_state_is_history(doc, "after a refused import", f);
        return f;
    }
    f.accepted = true;
    expect_state_is_history(doc, "after the import", f);
    expect_answer(after.insert("k", VeskValue(std::int64_t{1})), "edit after the import", true, f);
    read_and_edit_everything(doc, f, true);
    doc.commit();
    expect_state_is_history(doc, "after edits", f);
    export_every_mode(doc, before_version, "after the import", f);
    // An older version shown and left again.
    auto moved = doc.checkout(before_version);
    if (!moved.has_value()) {
        const VeskError& e = moved.error();
        if (!clear_answer(e, false) && e.kind() != VeskError::Kind::FrontiersNotFound &&
            e.kind() != VeskError::Kind::NotFoundError &&
            e.kind() != VeskError::Kind::SwitchToVersionBeforeShallowRoot) {
            f.add("checkout of the older version: " + e.display());
        }
    } else {
        read_and_edit_everything(doc, f, false);
    }
    auto back = doc.attach();
    if (!back.has_value()) f.add("back to the latest version: " + back.error().display());
    // What the document now writes loads again.
    const std::pair<const char*, ExportMode> writes[] = {
        {"snapshot", ExportMode::snapshot()},
        {"all updates", ExportMode::all_updates()},
        {"shallow snapshot", ExportMode::shallow_snapshot(doc.oplog_frontiers())},
    };
    for (const auto& [name, mode] : writes) {
        auto saved = doc.export_(mode);
        if (!saved.has_value()) continue;
        VeskDoc reload = fixed_doc(5000);
        auto loaded = reload.import(*saved);
        if (loaded.has_value()) continue;
        const std::string what = std::string("the document's own ") + name + " does not load: " + loaded.error().display();
        if (clear_answer(loaded.error(), false)) {
            f.add_not_whole(what);
        } else {
            f.add(what);
        }
    }
    return f;
}

// The block tables of a snapshot (history, state, shallow root state) that hold records.
std::vector<SharedBytes*> record_tables(SnapshotSections& sections) {
    std::vector<SharedBytes*> out;
    auto consider = [&](SharedBytes& b) {
        if (b.span().size() > 8 && std::equal(b.span().begin(), b.span().begin() + 4, "VESK")) out.push_back(&b);
    };
    consider(sections.oplog_bytes);
    if (sections.state_bytes.has_value()) consider(*sections.state_bytes);
    consider(sections.shallow_root_state_bytes);
    return out;
}

ByteVec with_sections(const SnapshotSections& sections, const ByteVec& otherwise) {
    ByteVec out;
    begin_header(out, EncodeMode::FastSnapshot);
    if (!write_snapshot_sections(sections, out).has_value()) return otherwise;
    seal_header(out);
    return out;
}

// The blob's snapshot sections and which of their block tables (in the order of
// `record_tables`) a mutation goes into; none when the blob is no snapshot with tables.
std::optional<std::pair<SnapshotSections, std::size_t>> pick_table(const ByteVec& blob, std::mt19937_64& rng) {
    auto header = parse_header(ByteSpan(blob), true);
    if (!header.has_value() || header->mode != EncodeMode::FastSnapshot) return std::nullopt;
    auto sections = read_snapshot_sections(SharedBytes::copy_of(header->body));
    if (!sections.has_value()) return std::nullopt;
    const std::size_t n = record_tables(*sections).size();
    if (n == 0) return std::nullopt;
    const std::size_t which = rng() % n;
    return std::make_pair(std::move(*sections), which);
}

// One record of a snapshot's tables (a history block or a container state) with its
// value changed, the table written again so that every inner checksum is valid.
ByteVec with_mutated_record(const ByteVec& blob, std::mt19937_64& rng) {
    auto picked = pick_table(blob, rng);
    if (!picked.has_value()) return blob;
    auto& [sections, which] = *picked;
    SharedBytes& chosen = *record_tables(sections)[which];
    MemKvStore kv(4096, kDocumentCompression, false);
    if (!kv.import_all(chosen).has_value()) return blob;
    std::vector<std::pair<ByteVec, ByteVec>> records;
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    if (!scan.has_value()) return blob;
    while (true) {
        auto step = (*scan)->next();
        if (!step.has_value() || !step->has_value()) break;
        records.emplace_back(ByteVec((*step)->first.span().begin(), (*step)->first.span().end()),
                             ByteVec((*step)->second.span().begin(), (*step)->second.span().end()));
    }
    if (records.empty()) return blob;
    const auto& [key, value] = records[rng() % records.size()];
    kv.set(ByteSpan(key), SharedBytes::copy_of(ByteSpan(fuzzing::mutate(value, rng, 1 << 16))));
    auto written = kv.export_all();
    if (!written.has_value()) return blob;
    chosen = *written;
    return with_sections(sections, blob);
}

void put_u32_le_at(ByteVec& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A sorted block table with every block checksum and the metas' checksum computed
// again over its changed bytes; a table whose layout no longer reads stays as it is.
ByteVec resealed_table(ByteVec t) {
    auto table = SsTable::import_all(SharedBytes::copy_of(ByteSpan(t)), false);
    if (!table.has_value()) return t;
    const auto& metas = table->meta();
    const std::size_t meta_offset = table->meta_offset();
    for (std::size_t i = 0; i < metas.size(); ++i) {
        const std::size_t from = metas[i].offset;
        const std::size_t to = i + 1 < metas.size() ? metas[i + 1].offset : meta_offset;
        put_u32_le_at(t, to - 4, xxhash32(ByteSpan(t.data() + from, to - 4 - from)));
    }
    const std::size_t after_count = meta_offset + 4;
    put_u32_le_at(t, t.size() - 8, xxhash32(ByteSpan(t.data() + after_count, t.size() - 8 - after_count)));
    return t;
}

// One block table of a snapshot (history, state or shallow root state) with a few
// bytes of its blocks changed and every checksum valid again.
ByteVec with_mutated_table(const ByteVec& blob, std::mt19937_64& rng) {
    auto picked = pick_table(blob, rng);
    if (!picked.has_value()) return blob;
    auto& [sections, which] = *picked;
    SharedBytes& chosen = *record_tables(sections)[which];
    ByteVec t(chosen.span().begin(), chosen.span().end());
    auto table = SsTable::import_all(SharedBytes::copy_of(ByteSpan(t)), true);
    const std::size_t data_end = table.has_value() ? table->meta_offset() : t.size();
    if (data_end > 5 && rng() % 4 != 0) {
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
            const std::size_t at = 5 + rng() % (data_end - 5);
            t[at] = rng() % 2 == 0 ? static_cast<std::uint8_t>(t[at] ^ (1u << (rng() % 8))) : static_cast<std::uint8_t>(rng());
        }
    } else {
        t = fuzzing::mutate(std::move(t), rng, 1 << 16);
    }
    chosen = SharedBytes::copy_of(ByteSpan(resealed_table(std::move(t))));
    return with_sections(sections, blob);
}

bool has_tables(const ByteVec& blob) {
    std::mt19937_64 unused(0);
    return pick_table(blob, unused).has_value();
}

}  // namespace

const std::vector<NamedBlob>& writer_blobs() {
    static const std::vector<NamedBlob> blobs = [] {
        std::vector<NamedBlob> out = make_writer_blobs();
        out.push_back(NamedBlob{"continues_populated", populated().continued});
        return out;
    }();
    return blobs;
}

const ByteVec& resealed_populated_snapshot() { return populated().snapshot; }

ByteVec resealed(ByteVec blob) {
    if (blob.size() >= kExportHeaderLen) seal_header(blob);
    return blob;
}

ByteVec resealed_mutation(std::mt19937_64& rng, std::string* from) {
    const std::vector<NamedBlob>& blobs = writer_blobs();
    std::vector<const NamedBlob*> snapshots;
    for (const NamedBlob& b : blobs) {
        if (has_tables(b.bytes)) snapshots.push_back(&b);
    }
    const auto way = rng() % 3;
    if (!snapshots.empty() && way == 0) {
        const NamedBlob& b = *snapshots[rng() % snapshots.size()];
        if (from != nullptr) *from = b.name + " record";
        return with_mutated_record(b.bytes, rng);
    }
    if (!snapshots.empty() && way == 1) {
        const NamedBlob& b = *snapshots[rng() % snapshots.size()];
        if (from != nullptr) *from = b.name + " table";
        return with_mutated_table(b.bytes, rng);
    }
    const NamedBlob& b = blobs[rng() % blobs.size()];
    if (from != nullptr) *from = b.name;
    return resealed(fuzzing::mutate(b.bytes, rng, 1 << 16));
}

ResealedFindings resealed_findings(ByteSpan input) {
    (void)writer_blobs();  // made once (the populated document's too), before any source is dropped
    entropy_sources().clear();  // every document of the last run is gone
    ResealedFindings out;
    auto run = [&](const char* target, VeskDoc& doc) {
        try {
            Findings f = import_and_use(doc, input);
            if (f.accepted) ++out.accepted;
            for (auto& line : f.lines) out.faults.push_back(std::string(target) + ": " + line);
            for (auto& line : f.not_whole) out.not_whole.push_back(std::string(target) + ": " + line);
        } catch (const std::exception& e) {
            out.faults.push_back(std::string(target) + ": stopped: " + e.what());
        }
    };
    {
        VeskDoc blank = fixed_doc(3000);
        run("blank", blank);
    }
    VeskDoc populated = fixed_doc(4000);
    if (!populated.import(resealed_populated_snapshot()).has_value()) {
        out.faults.push_back("the populated document does not load");
        return out;
    }
    run("populated", populated);
    return out;
}

ByteVec resealed_throughout(ByteVec blob) {
    auto header = parse_header(ByteSpan(blob), false);
    if (!header.has_value() || header->mode != EncodeMode::FastSnapshot) return resealed(std::move(blob));
    auto sections = read_snapshot_sections(SharedBytes::copy_of(header->body));
    if (!sections.has_value()) return resealed(std::move(blob));
    for (SharedBytes* table : record_tables(*sections)) {
        *table = SharedBytes::copy_of(ByteSpan(resealed_table(ByteVec(table->span().begin(), table->span().end()))));
    }
    return with_sections(*sections, resealed(std::move(blob)));
}

void resealed_entry(const std::uint8_t* data, std::size_t size) {
    const ByteVec input = resealed_throughout(ByteVec(data, data + size));
    const ResealedFindings found = resealed_findings(ByteSpan(input));
    if (!found.faults.empty()) throw std::logic_error(found.faults.front());
    if (!found.not_whole.empty()) throw std::logic_error(found.not_whole.front());
}

}  // namespace vesk::fuzz
