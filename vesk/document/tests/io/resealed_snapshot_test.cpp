// Blobs a hostile peer can send: the tests' snapshots and updates (every export mode,
// trees included) with bytes changed and the checksum computed again, so that nothing
// stops them before the decoders. Imported into a blank and a populated document, each
// is refused with the document unchanged, or leaves a document on which every read,
// edit and export answers a value or a clear decode error: never an internal error, a
// stop or a hang. KESTROVA_RESEAL_MUTATIONS asks for more mutations than the normal run
// (a soak takes 10000), KESTROVA_RESEAL_SEED for another sequence of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../handler/handler_fixture.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/kv/sstable.hpp"
#include "vesk_test/seed_mutation.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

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

VeskDoc fixed_doc(std::uint64_t peer) {
    static FixedClock clock;
    // Each document keeps a reference to its source: one per document, kept (at a
    // fixed address) until the program ends.
    static std::deque<FixedEntropy> sources;
    FixedEntropy& entropy = sources.emplace_back(peer);
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    return doc;
}

struct NamedBlob {
    std::string name;
    ByteVec bytes;
};

// A document with every kind of container (a tree with meta maps, moves and a deleted
// subtree among them) written in every export mode, at two versions.
std::vector<NamedBlob> corpus() {
    VeskDoc doc = fixed_doc(7);
    auto ok = [](const auto& r) { EXPECT_TRUE(r.has_value()); };
    MapHandler project = root_handler<MapHandler>(doc, "project", ContainerType::Map);
    ok(project.insert("name", VeskValue::string("Demo")));
    TextHandler text = root_handler<TextHandler>(doc, "caption", ContainerType::Text);
    ok(text.insert(0, "héllo wörld"));
    ListHandler list = root_handler<ListHandler>(doc, "list", ContainerType::List);
    ok(list.insert(0, VeskValue(std::int64_t{1})));
    ok(list.insert(1, VeskValue::string("two")));
    MovableListHandler clips = root_handler<MovableListHandler>(doc, "clips", ContainerType::MovableList);
    for (int k = 0; k < 3; ++k) ok(clips.insert(static_cast<std::uint64_t>(k), VeskValue(std::int64_t{k})));
    TreeHandler tree = root_handler<TreeHandler>(doc, "tree", ContainerType::Tree);
    std::vector<TreeID> nodes;
    for (int k = 0; k < 4; ++k) {
        auto n = tree.create(TreeParent::root(), static_cast<std::size_t>(k));
        ok(n);
        if (n.has_value()) nodes.push_back(*n);
    }
    auto child = tree.create(TreeParent::node(nodes[0]), 0);
    ok(child);
    ok(tree.node_meta(nodes[0])->insert("title", VeskValue::string("intro")));
    ok(tree.node_meta(*child)->insert("at", VeskValue(std::int64_t{3})));
    doc.commit();
    const VersionVector v1 = doc.oplog_vv();
    const Frontiers f1 = doc.oplog_frontiers();

    ok(text.delete_(1, 2));
    ok(text.mark(0, 3, "bold", VeskValue(true)));
    ok(clips.mov(0, 2));
    ok(clips.set(1, VeskValue::string("set")));
    ok(tree.mov(nodes[3], TreeParent::node(nodes[1]), 0));
    ok(tree.mov(nodes[2], TreeParent::root(), 0));
    ok(tree.delete_node(nodes[1]));
    CounterHandler counter = root_handler<CounterHandler>(doc, "count", ContainerType::Counter);
    ok(counter.increment(2.5));
    ok(project.insert_container("sub", TreeHandler::new_detached_state().to_handler()));
    doc.commit();

    std::vector<NamedBlob> out;
    auto add = [&](const char* name, const ExportMode& mode) {
        auto r = doc.export_(mode);
        EXPECT_TRUE(r.has_value()) << name;
        if (r.has_value()) out.push_back(NamedBlob{name, *r});
    };
    add("snapshot", ExportMode::snapshot());
    add("all_updates", ExportMode::all_updates());
    add("updates_since", ExportMode::updates(v1));
    add("updates_in_range", ExportMode::updates_in_range({IdSpan{doc.peer_id(), CounterRange{2, 12}}}));
    add("shallow_snapshot", ExportMode::shallow_snapshot(f1));
    add("state_only", ExportMode::state_only(std::nullopt));
    add("state_only_at", ExportMode::state_only(f1));
    add("snapshot_at", ExportMode::snapshot_at(f1));
    return out;
}

// A small project-shaped document with a tree, as peers already hold one.
ByteVec populated_snapshot() {
    VeskDoc doc = fixed_doc(1000);
    MapHandler project = root_handler<MapHandler>(doc, "project", ContainerType::Map);
    (void)project.insert("name", VeskValue::string("Mine"));
    TreeHandler tree = root_handler<TreeHandler>(doc, "tree", ContainerType::Tree);
    auto n = tree.create(TreeParent::root(), 0);
    if (n.has_value()) (void)tree.create(TreeParent::node(*n), 0);
    TextHandler text = root_handler<TextHandler>(doc, "caption", ContainerType::Text);
    (void)text.insert(0, "mine");
    doc.commit();
    return *doc.export_(ExportMode::snapshot());
}

// What went wrong with one blob, empty when nothing did.
struct Findings {
    std::vector<std::string> lines;
    bool accepted = false;
    void add(std::string s) { lines.push_back(std::move(s)); }
    bool empty() const { return lines.empty(); }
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
        case VeskEncodeError::Kind::DecodeError:
        case VeskEncodeError::Kind::FrontiersNotFound:
        case VeskEncodeError::Kind::UnknownContainer: return;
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
    for (const auto& [peer, end] : vv.entries()) spans.push_back(IdSpan{peer, CounterRange{static_cast<Counter>(end / 2), static_cast<Counter>(end)}});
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

// One blob into one document; what went wrong, if anything.
Findings import_and_use(VeskDoc& doc, ByteSpan input) {
    Findings f;
    const Frontiers before_version = doc.oplog_frontiers();
    auto before = doc.export_(ExportMode::snapshot());
    if (!before.has_value()) {
        f.add("export before the import: " + before.error().display());
        return f;
    }
    MapHandler after = root_handler<MapHandler>(doc, "after", ContainerType::Map);
    auto r = doc.import(input);
    if (!r.has_value()) {
        auto now = doc.export_(ExportMode::snapshot());
        if (!now.has_value() || *now != *before) f.add("a refused import changed the document");
        auto edit = after.insert("k", VeskValue(std::int64_t{1}));
        if (!edit.has_value()) f.add("edit after a refused import: " + edit.error().display());
        return f;
    }
    f.accepted = true;
    expect_answer(after.insert("k", VeskValue(std::int64_t{1})), "edit after the import", true, f);
    read_and_edit_everything(doc, f, true);
    doc.commit();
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
    // What the document now writes loads again, or is refused clearly.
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
        if (!loaded.has_value() && !clear_answer(loaded.error(), false)) {
            f.add(std::string("the document's own ") + name + " does not load: " + loaded.error().display());
        }
    }
    return f;
}

// Both targets; what went wrong in either. `accepted` counts the documents that took it.
std::vector<std::string> check_blob(ByteSpan input, int* accepted = nullptr) {
    std::vector<std::string> out;
    auto run = [&](const char* target, VeskDoc& doc) {
        try {
            Findings f = import_and_use(doc, input);
            if (f.accepted && accepted != nullptr) ++*accepted;
            for (auto& line : f.lines) out.push_back(std::string(target) + ": " + line);
        } catch (const std::exception& e) {
            out.push_back(std::string(target) + ": stopped: " + e.what());
        }
    };
    {
        VeskDoc blank = fixed_doc(3000);
        run("blank", blank);
    }
    VeskDoc populated = fixed_doc(4000);
    if (!populated.import(populated_snapshot()).has_value()) {
        out.push_back("the populated document does not load");
        return out;
    }
    run("populated", populated);
    return out;
}

ByteVec resealed(ByteVec bytes) {
    if (bytes.size() >= kExportHeaderLen) seal_header(bytes);
    return bytes;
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
    if (!header.has_value()) return std::nullopt;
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
    MemKvStore kv(4096, CompressionType::LZ4, false);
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

// A snapshot blob with at least one block table.
bool has_tables(const ByteVec& blob) {
    auto header = parse_header(ByteSpan(blob), true);
    if (!header.has_value() || header->mode != EncodeMode::FastSnapshot) return false;
    auto sections = read_snapshot_sections(SharedBytes::copy_of(header->body));
    return sections.has_value() && !record_tables(*sections).empty();
}

std::uint64_t mutation_seed() {
    if (const char* v = std::getenv("KESTROVA_RESEAL_SEED")) return std::strtoull(v, nullptr, 0);
    return 0x5EA1ED13;
}

int mutation_count() {
    if (const char* v = std::getenv("KESTROVA_RESEAL_MUTATIONS")) return std::max(1, std::atoi(v));
    return 300;
}

TEST(ResealedSnapshots, UnmutatedBlobsLoadIntoBothDocuments) {
    for (const NamedBlob& b : corpus()) {
        SCOPED_TRACE(b.name);
        const auto findings = check_blob(ByteSpan(b.bytes));
        EXPECT_TRUE(findings.empty()) << fmt::format("{}", fmt::join(findings, "\n"));
    }
}

TEST(ResealedSnapshots, MutatedAndResealedBlobsAreRefusedOrAnswerClearly) {
    const std::vector<NamedBlob> blobs = corpus();
    ASSERT_FALSE(blobs.empty());
    std::vector<const NamedBlob*> snapshots;
    for (const NamedBlob& b : blobs) {
        if (has_tables(b.bytes)) snapshots.push_back(&b);
    }
    std::mt19937_64 rng(mutation_seed());
    int failures = 0;
    int accepted = 0;
    const int count = mutation_count();
    for (int i = 0; i < count && failures < 5; ++i) {
        ByteVec input;
        std::string from;
        // A third change a decoded record (history or state), a third the blocks of a
        // table (inner checksums valid in both), the rest any byte of any blob.
        const auto way = rng() % 3;
        if (!snapshots.empty() && way == 0) {
            const NamedBlob& b = *snapshots[rng() % snapshots.size()];
            from = b.name + " record";
            input = with_mutated_record(b.bytes, rng);
        } else if (!snapshots.empty() && way == 1) {
            const NamedBlob& b = *snapshots[rng() % snapshots.size()];
            from = b.name + " table";
            input = with_mutated_table(b.bytes, rng);
        } else {
            const NamedBlob& b = blobs[rng() % blobs.size()];
            from = b.name;
            input = resealed(fuzzing::mutate(b.bytes, rng, 1 << 16));
        }
        const auto findings = check_blob(ByteSpan(input), &accepted);
        if (!findings.empty()) {
            ++failures;
            ADD_FAILURE() << "mutation " << i << " of " << from << ":\n"
                          << fmt::format("{}", fmt::join(findings, "\n")) << "\nblob: "
                          << fmt::format("{:02x}", fmt::join(input, ""));
        }
    }
    // Mutations that every document refuses would test nothing past the decoders.
    EXPECT_GT(accepted, 0);
    RecordProperty("accepted_imports", accepted);
    std::printf("%d mutations, %d accepted imports of %d\n", count, accepted, 2 * count);
}

}  // namespace
}  // namespace vesk
