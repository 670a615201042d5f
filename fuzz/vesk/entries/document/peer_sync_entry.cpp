#include "entries/document/peer_sync_entry.hpp"
#include "entries/document/reachable_containers.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "vesk/document/doc.hpp"
#include "vesk/document/handler/counter.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/document/handler/tree.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"

namespace vesk::fuzz {

namespace {

constexpr std::size_t kPeers = 3;
// Bounds on one input's work, so that a long input stays a quick run.
constexpr int kMaxSteps = 200;
constexpr int kMaxEdits = 80;
constexpr std::size_t kMaxInbox = 12;

[[noreturn]] void fail(const std::string& what) { throw std::logic_error(what); }

// The input as a stream of choices; past its end every choice is 0.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // A choice in [0, n); 0 when n is 0.
    std::size_t below(std::size_t n) {
        if (n == 0) return 0;
        if (n <= 256) return byte() % n;
        const std::size_t wide = (std::size_t{byte()} << 8) | byte();
        return wide % n;
    }
    bool coin() { return (byte() & 1u) != 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Peer ids chosen by the script (their order decides ties), never 0 and never repeated.
class ScriptedEntropy final : public Entropy {
public:
    explicit ScriptedEntropy(std::uint8_t order) : order_(order) {}
    std::uint64_t next_u64() override {
        static constexpr std::array<std::array<std::uint64_t, 3>, 6> kOrders = {
            {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}}};
        const std::uint64_t n = next_++;
        if (n < 3) return kOrders[order_ % 6][n] * 0x9E3779B97F4A7C15ull;
        return 0x1000 + n;
    }

private:
    std::uint8_t order_;
    std::uint64_t next_ = 0;
};

const std::vector<ContainerID>& roots() { return every_kind_roots(); }

std::string shown(const VeskError& e) { return e.display(); }

// The value itself (not a reference into the temporary result).
template <class T>
T value_or_fail(Result<T>&& r, const char* what) {
    if (!r.has_value()) fail(std::string(what) + ": " + shown(r.error()));
    return std::move(*r);
}

// Every container reachable from the roots; any that cannot be read is a finding.
std::vector<ContainerID> containers_of(VeskDoc& doc) {
    return reachable_containers(doc, [](const std::string& what) { fail(what); });
}

// A value with every container replaced by its own deep value, map keys in byte order;
// texts show their styled runs too.
std::string deep_shown(VeskDoc& doc, const VeskValue& v, int depth = 0) {
    if (depth > 200) fail("a value nests deeper than the edits can make");
    if (const auto id = v.as_container()) {
        auto h = Handler::new_attached(*id, doc.handle());
        if (!h.has_value()) fail("handler of a child container: " + shown(h.error()));
        std::string out = deep_shown(doc, value_or_fail(h->get_value(), "read of a child container"), depth + 1);
        if (const TextHandler* t = h->as<TextHandler>()) {
            const std::vector<TextDeltaOp> runs = value_or_fail(t->get_delta(), "text runs");
            for (const TextDeltaOp& op : runs) {
                out += " |" + op.insert;
                if (op.attributes.has_value()) out += debug_string(VeskValue::map(*op.attributes));
            }
        }
        return out;
    }
    if (const VeskListValue* l = v.as_list()) {
        std::string out = "[";
        for (const VeskValue& x : *l->data) out += deep_shown(doc, x, depth + 1) + ", ";
        return out + "]";
    }
    if (const VeskMapValue* m = v.as_map()) {
        std::vector<const std::string*> keys;
        for (const auto& [k, _] : *m->data) keys.push_back(&k);
        std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        std::string out = "{";
        for (const std::string* k : keys) out += *k + ": " + deep_shown(doc, m->data->find(*k)->second, depth + 1) + ", ";
        return out + "}";
    }
    return debug_string(v);
}

std::string deep_roots(VeskDoc& doc) {
    std::string out;
    for (const ContainerID& id : roots()) out += deep_shown(doc, VeskValue(id)) + "\n";
    return out;
}

std::string key(Script& s) { return std::string(1, static_cast<char>('a' + s.below(4))); }

VeskValue small_value(Script& s) {
    switch (s.below(4)) {
        case 0: return VeskValue(std::int64_t(s.below(100)));
        case 1: return VeskValue::string(key(s));
        case 2: return VeskValue(s.coin());
        default: return VeskValue(double(s.below(9)) * 0.5);
    }
}

// A new child container of any kind, empty or with one entry.
Handler new_child(Script& s) {
    const bool empty = s.coin();
    switch (s.below(6)) {
        case 0: {
            ListHandler h = ListHandler::new_detached_state();
            if (!empty) (void)h.insert(0, small_value(s));
            return h.to_handler();
        }
        case 1: {
            MovableListHandler h = MovableListHandler::new_detached_state();
            if (!empty) (void)h.insert(0, small_value(s));
            return h.to_handler();
        }
        case 2: {
            TextHandler h = TextHandler::new_detached_state();
            if (!empty) (void)h.insert(0, "wé");
            return h.to_handler();
        }
        case 3: {
            CounterHandler h = CounterHandler::new_detached_state();
            if (!empty) (void)h.increment(1.25);
            return h.to_handler();
        }
        case 4: {
            TreeHandler h = TreeHandler::new_detached_state();
            if (!empty) {
                auto n = h.create(TreeParent::root(), 0);
                if (n.has_value()) {
                    (void)h.create(TreeParent::node(*n), 0);
                    if (auto meta = h.node_meta(*n); meta.has_value()) (void)meta->insert("a", small_value(s));
                }
            }
            return h.to_handler();
        }
        default: {
            MapHandler h = MapHandler::new_detached_state();
            if (!empty) (void)h.insert("a", small_value(s));
            return h.to_handler();
        }
    }
}

void must(const Result<void>& r, const char* what) {
    if (!r.has_value()) fail(std::string(what) + ": " + shown(r.error()));
}

template <class T>
void must(const Result<T>& r, const char* what) {
    if (!r.has_value()) fail(std::string(what) + ": " + shown(r.error()));
}

// A Unicode position of the text as a UTF-16 one.
std::uint64_t utf16_of(const TextHandler& t, std::uint64_t unicode_pos) {
    auto r = t.convert_pos(unicode_pos, PositionKind::Unicode, PositionKind::Utf16);
    const auto converted = value_or_fail(std::move(r), "position conversion");
    if (!converted.has_value()) fail("a position inside the text has no UTF-16 offset");
    return *converted;
}

void edit_text(TextHandler& t, Script& s) {
    const std::uint64_t n = value_or_fail(t.len_unicode(), "text length");
    const bool utf16 = s.coin();
    switch (s.below(4)) {
        case 0:
        case 1: {
            static const char* const kWords[] = {"a", "é", "xy", "😀", "中文", "\n"};
            const char* word = kWords[s.below(6)];
            const std::uint64_t at = s.below(n + 1);
            if (utf16) must(t.insert(utf16_of(t, at), word, PositionKind::Utf16), "text insert (UTF-16)");
            else must(t.insert(at, word), "text insert");
            return;
        }
        case 2: {
            if (n == 0) return;
            const std::uint64_t at = s.below(n);
            const std::uint64_t len = 1 + s.below(std::min<std::uint64_t>(n - at, 4));
            if (utf16) {
                const std::uint64_t from = utf16_of(t, at);
                must(t.delete_(from, utf16_of(t, at + len) - from, PositionKind::Utf16), "text delete (UTF-16)");
            } else {
                must(t.delete_(at, len), "text delete");
            }
            return;
        }
        default: {
            if (n == 0) return;
            std::uint64_t a = s.below(n);
            std::uint64_t b = a + 1 + s.below(n - a);
            if (utf16) {
                // The range chosen in UTF-16 units and marked at the scalars it covers.
                const auto to_unicode = [&](std::uint64_t u) {
                    const auto back = value_or_fail(t.convert_pos(u, PositionKind::Utf16, PositionKind::Unicode),
                                                     "position conversion back");
                    if (!back.has_value()) fail("a UTF-16 offset of a scalar has no Unicode position");
                    return *back;
                };
                a = to_unicode(utf16_of(t, a));
                b = to_unicode(utf16_of(t, b));
            }
            static const char* const kStyles[] = {"bold", "link", "comment"};
            const char* style = kStyles[s.below(3)];
            if (s.below(4) == 0) must(t.unmark(a, b, style), "text unmark");
            else must(t.mark(a, b, style, VeskValue(std::int64_t(s.below(3)))), "text mark");
            return;
        }
    }
}

// Every node of a tree, alive or deleted, in sibling order.
std::vector<TreeID> tree_nodes(const TreeHandler& t) {
    std::vector<TreeID> out;
    std::vector<TreeParent> todo{TreeParent::deleted(), TreeParent::root()};
    while (!todo.empty()) {
        const TreeParent p = todo.back();
        todo.pop_back();
        const std::vector<TreeID> kids = value_or_fail(t.children(p), "tree children");
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(TreeParent::node(*it));
        out.insert(out.end(), kids.begin(), kids.end());
    }
    return out;
}

void edit_tree(TreeHandler& t, Script& s) {
    const std::vector<TreeID> all = tree_nodes(t);
    std::vector<TreeID> alive;
    for (TreeID id : all)
        if (!value_or_fail(t.is_deleted(id), "tree node state")) alive.push_back(id);
    // Any node may be chosen as a parent, the moved node's own descendants included:
    // the handler refuses such a move here, while the same move made concurrently on
    // two peers must resolve alike everywhere.
    const auto parent = [&]() {
        return alive.empty() || s.below(4) == 0 ? TreeParent::root() : TreeParent::node(alive[s.below(alive.size())]);
    };
    const auto slots = [&](TreeParent p, std::optional<TreeID> moved) {
        const std::vector<TreeID> kids = value_or_fail(t.children(p), "tree children");
        std::size_t n = kids.size();
        if (moved && std::find(kids.begin(), kids.end(), *moved) != kids.end()) --n;
        return n;
    };
    const std::size_t pick = alive.empty() ? 0 : s.below(8);
    if (pick <= 1) {
        const TreeParent p = parent();
        must(t.create(p, s.below(slots(p, std::nullopt) + 1)), "tree create");
        return;
    }
    const TreeID target = alive[s.below(alive.size())];
    if (pick <= 4) {
        const TreeParent p = parent();
        auto r = t.mov(target, p, s.below(slots(p, target) + 1));
        if (!r.has_value() && r.error().kind() != VeskError::Kind::TreeError) fail("tree move: " + shown(r.error()));
        return;
    }
    if (pick == 5) {
        must(t.delete_node(target), "tree delete");
        return;
    }
    auto meta = t.node_meta(target);
    must(meta, "tree node meta");
    if (s.below(4) == 0) must(meta->insert_container(key(s), new_child(s)), "tree meta child");
    else must(meta->insert(key(s), small_value(s)), "tree meta write");
}

void edit(Handler& h, Script& s) {
    const bool create = s.below(6) == 0;
    if (MapHandler* m = h.as<MapHandler>()) {
        if (create) must(m->insert_container(key(s), new_child(s)), "map child");
        else if (s.below(4) == 0) must(m->delete_(key(s)), "map delete");
        else must(m->insert(key(s), small_value(s)), "map insert");
        return;
    }
    if (ListHandler* l = h.as<ListHandler>()) {
        const std::uint64_t n = value_or_fail(l->len(), "list length");
        if (create) must(l->insert_container(s.below(n + 1), new_child(s)), "list child");
        else if (n > 0 && s.below(3) == 0) {
            const std::uint64_t at = s.below(n);
            must(l->delete_(at, 1 + s.below(std::min<std::uint64_t>(n - at, 3))), "list delete");
        } else must(l->insert(s.below(n + 1), small_value(s)), "list insert");
        return;
    }
    if (MovableListHandler* ml = h.as<MovableListHandler>()) {
        const std::uint64_t n = value_or_fail(ml->len(), "movable list length");
        const std::size_t pick = create ? 9 : s.below(5);
        if (pick == 9) must(ml->insert_container(s.below(n + 1), new_child(s)), "movable list child");
        else if (n > 0 && pick == 1) must(ml->mov(s.below(n), s.below(n)), "movable list move");
        else if (n > 0 && pick == 2) must(ml->set(s.below(n), small_value(s)), "movable list set");
        else if (n > 0 && pick == 3) must(ml->delete_(s.below(n), 1), "movable list delete");
        else must(ml->insert(s.below(n + 1), small_value(s)), "movable list insert");
        return;
    }
    if (TextHandler* t = h.as<TextHandler>()) return edit_text(*t, s);
    if (CounterHandler* c = h.as<CounterHandler>()) {
        // Whole numbers and quarters, up and down.
        const double d = s.coin() ? double(int(s.below(7)) - 3) : double(int(s.below(9)) - 4) * 0.25;
        must(c->increment(d), "counter increment");
        return;
    }
    if (TreeHandler* t = h.as<TreeHandler>()) return edit_tree(*t, s);
}

struct Peer {
    VeskDoc doc;
    // What this peer has already sent as new changes.
    VersionVector sent;
    // Versions it passed through (as frontiers and as version vectors), for looks at
    // older versions and for blobs of the changes since one of them.
    std::vector<Frontiers> seen;
    std::vector<VersionVector> seen_vv;
};

void import_or_fail(VeskDoc& doc, const ByteVec& blob, const char* what) {
    auto r = doc.import(blob);
    if (!r.has_value()) fail(std::string(what) + ": " + shown(r.error()));
}

ByteVec export_or_fail(VeskDoc& doc, const ExportMode& mode, const char* what) {
    auto r = doc.export_(mode);
    if (!r.has_value()) fail(std::string(what) + ": " + r.error().display());
    return std::move(*r);
}

// A blob of the peer's history: its new changes, everything, the changes since a
// version it passed, a slice of any peer's ops it holds (cutting changes in parts,
// and relaying a third peer's work), or a whole snapshot.
ByteVec outgoing(Peer& p, Script& s) {
    p.doc.commit();
    ByteVec blob;
    const std::size_t kind = s.below(7);
    if (kind == 3) {
        const VersionVector vv = p.doc.oplog_vv();
        if (!vv.entries().empty()) {
            const auto [peer, end] = vv.entries()[s.below(vv.entries().size())];
            if (end <= 0) fail("a version vector holds an empty entry");
            const auto from = static_cast<Counter>(s.below(static_cast<std::size_t>(end)));
            const auto to = static_cast<Counter>(from + 1 + s.below(static_cast<std::size_t>(end - from)));
            // A slice is no record of what the peer sent as new.
            return export_or_fail(p.doc, ExportMode::updates_in_range({IdSpan{peer, CounterRange{from, to}}}),
                                  "export of a range of ops");
        }
    }
    switch (kind) {
        case 0: blob = export_or_fail(p.doc, ExportMode::all_updates(), "export of all updates"); break;
        case 1: blob = export_or_fail(p.doc, ExportMode::snapshot(), "export of a snapshot"); break;
        case 2:
            if (!p.seen_vv.empty()) {
                const VersionVector& from = p.seen_vv[s.below(p.seen_vv.size())];
                blob = export_or_fail(p.doc, ExportMode::updates(from), "export of updates since a version");
                break;
            }
            [[fallthrough]];
        default: blob = export_or_fail(p.doc, ExportMode::updates(p.sent), "export of new updates"); break;
    }
    p.sent = p.doc.oplog_vv();
    p.seen.push_back(p.doc.oplog_frontiers());
    p.seen_vv.push_back(p.sent);
    return blob;
}

// The peer looks at a version it passed and comes back: the same value before and after.
void look_back(Peer& p, Script& s) {
    if (p.seen.empty()) return;
    p.doc.commit();
    const std::string before = deep_roots(p.doc);
    auto r = p.doc.checkout(p.seen[s.below(p.seen.size())]);
    if (!r.has_value()) fail("checkout of a version the peer passed: " + shown(r.error()));
    (void)deep_roots(p.doc);
    auto back = p.doc.attach();
    if (!back.has_value()) fail("back to the latest version: " + shown(back.error()));
    if (deep_roots(p.doc) != before) fail("a look at an older version changed the value");
}

bool same_state_sections(const ByteVec& a, const ByteVec& b) {
    auto sa = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(a).subspan(kExportHeaderLen)));
    auto sb = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(b).subspan(kExportHeaderLen)));
    if (!sa.has_value() || !sb.has_value()) fail("a snapshot's sections do not read");
    return sa->state_bytes == sb->state_bytes && sa->shallow_root_state_bytes == sb->shallow_root_state_bytes;
}

}  // namespace

void peer_sync_entry(const std::uint8_t* data, std::size_t size) {
    Script s(data, size);
    ScriptedEntropy entropy(s.byte());
    std::vector<Peer> peers;
    for (std::size_t i = 0; i < kPeers; ++i) {
        peers.push_back(Peer{VeskDoc::make(Clock::system(), entropy), {}, {}, {}});
        peers.back().doc.start_auto_commit();
    }
    std::array<std::vector<ByteVec>, kPeers> inbox;
    int edits = 0;
    for (int step = 0; step < kMaxSteps && !s.done(); ++step) {
        const std::uint8_t op = s.byte();
        const std::size_t who = op % kPeers;
        Peer& p = peers[who];
        switch ((op / kPeers) % 8) {
            case 0:
            case 1:
            case 2:
            case 3: {
                if (edits++ >= kMaxEdits) break;
                const std::vector<ContainerID> cs = containers_of(p.doc);
                auto h = Handler::new_attached(cs[s.below(cs.size())], p.doc.handle());
                if (!h.has_value()) fail("handler of a reachable container: " + shown(h.error()));
                edit(*h, s);
                break;
            }
            case 4: p.doc.commit(); break;
            case 5: {
                const ByteVec blob = outgoing(p, s);
                for (std::size_t to = 0; to < kPeers; ++to)
                    if (to != who && inbox[to].size() < kMaxInbox) inbox[to].push_back(blob);
                break;
            }
            case 6: {
                // Any queued blob: delivered, delivered and kept for a second time,
                // dropped, or the whole queue delivered back to front.
                std::vector<ByteVec>& q = inbox[who];
                if (q.empty()) break;
                const std::size_t at = s.below(q.size());
                switch (s.below(4)) {
                    case 0:
                        import_or_fail(p.doc, q[at], "import of a queued blob");
                        q.erase(q.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    case 1: import_or_fail(p.doc, q[at], "import of a duplicated blob"); break;
                    case 2: q.erase(q.begin() + static_cast<std::ptrdiff_t>(at)); break;
                    default:
                        for (auto it = q.rbegin(); it != q.rend(); ++it) import_or_fail(p.doc, *it, "import of a late blob");
                        q.clear();
                        break;
                }
                break;
            }
            default: look_back(p, s); break;
        }
    }
    // Full delivery: what is still queued, then from each peer what the others lack.
    for (std::size_t i = 0; i < kPeers; ++i)
        for (const ByteVec& b : inbox[i]) import_or_fail(peers[i].doc, b, "import of a queued blob at the end");
    for (std::size_t i = 0; i < kPeers; ++i) {
        for (std::size_t j = 0; j < kPeers; ++j) {
            if (i == j) continue;
            const ByteVec missing =
                export_or_fail(peers[j].doc, ExportMode::updates(peers[i].doc.oplog_vv()), "export of what a peer lacks");
            import_or_fail(peers[i].doc, missing, "import of what the peer lacked");
        }
    }
    const VersionVector vv = peers[0].doc.oplog_vv();
    const Frontiers frontiers = peers[0].doc.oplog_frontiers();
    const std::string value = deep_roots(peers[0].doc);
    const ByteVec snapshot = export_or_fail(peers[0].doc, ExportMode::snapshot(), "snapshot export");
    for (std::size_t i = 1; i < kPeers; ++i) {
        VeskDoc& d = peers[i].doc;
        if (d.oplog_vv() != vv) fail("peers hold different versions after full delivery");
        if (d.oplog_frontiers() != frontiers) fail("peers hold different frontiers after full delivery");
        if (d.state_frontiers() != frontiers) fail("a peer shows another version than its history's latest");
        if (deep_roots(d) != value) fail("peers show different values after full delivery");
        if (!same_state_sections(export_or_fail(d, ExportMode::snapshot(), "snapshot export"), snapshot))
            fail("peers write different state sections after full delivery");
    }
    // A newcomer loading the snapshot shows the same value.
    VeskDoc fresh = VeskDoc::make(Clock::system(), entropy);
    import_or_fail(fresh, snapshot, "import of the merged snapshot");
    if (deep_roots(fresh) != value) fail("the merged snapshot loads to another value");
}

}  // namespace vesk::fuzz
