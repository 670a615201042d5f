// The recorded typing traces as collaborations: twin typing, rotating authors,
// concurrent authors and a delayed relay. The normal run replays a prefix of each trace; KESTROVA_FULL_TRACES=1
// replays the whole traces. Without the trace files the tests are skipped with the
// folder they looked in.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "../io/peer_fixture.hpp"
#include "kestrova_paths.hpp"
#include "trace_workloads.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;
using namespace vesk::workloads;

bool full_traces() {
    const char* v = std::getenv("KESTROVA_FULL_TRACES");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

// The trace cut to `fast_txns` transactions unless whole traces are asked for; read
// once per program.
const Trace& trace(const char* name, std::size_t fast_txns) {
    static std::map<std::pair<std::string, std::size_t>, Trace> cache;
    const std::size_t max = full_traces() ? SIZE_MAX : fast_txns;
    auto it = cache.find({name, max});
    if (it == cache.end()) it = cache.emplace(std::make_pair(name, max), load_trace(trace_dir(KESTROVA_BENCH_DATA_DIR), name, max)).first;
    return it->second;
}

#define SKIP_WITHOUT(t)                                                                                       \
    if ((t).txns.empty())                                                                                     \
    GTEST_SKIP() << "no editing trace in " << trace_dir(KESTROVA_BENCH_DATA_DIR) << " (KESTROVA_BENCH_DATA)"

std::vector<VeskDoc> peers(std::size_t n, Entropy& entropy) {
    std::vector<VeskDoc> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(new_peer(entropy));
    return out;
}

// The scalars of a text, sorted: two texts that interleave the same pieces agree here.
std::u32string sorted_scalars(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = 0;
        for (std::size_t k = 0; k < len && i + k < s.size(); ++k) c = (c << 8) | static_cast<unsigned char>(s[i + k]);
        out.push_back(c);
        i += len;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The model that gives a prefix its expected text gives the whole trace its recorded
// end text.
TEST(DerivedWorkloads, TheTraceModelGivesTheRecordedEndText) {
    const Trace& t = trace("blog", SIZE_MAX);
    SKIP_WITHOUT(t);
    ASSERT_FALSE(t.end_content.empty());
    EXPECT_EQ(model_text(t.txns), t.end_content);
    if (full_traces()) {
        const Trace& paper = trace("paper", SIZE_MAX);
        EXPECT_EQ(model_text(paper.txns), paper.end_content);
        EXPECT_EQ(ve_core::utf8::scalar_count(paper.end_content), 104852u);
    }
}

// Two peers type the paper trace from the same empty document, then exchange one
// updates blob each: both show one text, twice the trace's length, holding every
// scalar each of them typed, and write the same state.
TEST(DerivedWorkloads, TwinTypingMergesToOneTextOfBothCopies) {
    const Trace& t = trace("paper", 6000);
    SKIP_WITHOUT(t);
    SeededEntropy entropy(12);
    auto a = type_alone(t, entropy);
    auto b = type_alone(t, entropy);
    ASSERT_TRUE(a.has_value() && b.has_value()) << "an edit of the trace was refused";
    ASSERT_EQ(text_string(*a), t.end_content);
    const ByteVec from_a = export_or_fail(*a, ExportMode::all_updates());
    const ByteVec from_b = export_or_fail(*b, ExportMode::all_updates());
    auto ra = a->import(from_b);
    auto rb = b->import(from_a);
    ASSERT_TRUE(ra.has_value()) << ra.error().display();
    ASSERT_TRUE(rb.has_value()) << rb.error().display();
    const std::string merged = text_string(*a);
    EXPECT_EQ(text_string(*b), merged);
    EXPECT_EQ(ve_core::utf8::scalar_count(merged), 2 * ve_core::utf8::scalar_count(t.end_content));
    if (full_traces()) {
        EXPECT_EQ(ve_core::utf8::scalar_count(merged), 209704u);
    }
    EXPECT_EQ(sorted_scalars(merged), sorted_scalars(t.end_content + t.end_content));
    EXPECT_EQ(a->oplog_vv(), b->oplog_vv());
    EXPECT_EQ(state_table(snapshot_bytes(*a)), state_table(snapshot_bytes(*b)));
    // A newcomer given both blobs in either order shows the same text.
    for (const bool a_first : {true, false}) {
        VeskDoc c = new_peer(entropy);
        ASSERT_TRUE(c.import(a_first ? from_a : from_b).has_value());
        ASSERT_TRUE(c.import(a_first ? from_b : from_a).has_value());
        EXPECT_EQ(text_string(c), merged) << "a first " << a_first;
    }
}

// The paper trace dealt to three peers in turns of 100 transactions, each taking the
// others' blobs shuffled and twice before its turn: every peer ends with the trace's
// text and the same history, and a snapshot loads to it.
TEST(DerivedWorkloads, RotatingAuthorsAllEndWithTheTracesText) {
    const Trace& t = trace("paper", 6000);
    SKIP_WITHOUT(t);
    SeededEntropy entropy(31);
    std::vector<VeskDoc> docs = peers(3, entropy);
    const RotationReport r = rotate_authors(t, docs, 100, 7);
    EXPECT_TRUE(r.edits_accepted) << "a peer lacked the text before its turn";
    EXPECT_TRUE(r.imports_accepted);
    const std::string state = state_table(snapshot_bytes(docs[0]));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(text_string(docs[i]), t.end_content) << "peer " << i;
        EXPECT_EQ(docs[i].oplog_vv(), docs[0].oplog_vv()) << "peer " << i;
        EXPECT_EQ(state_table(snapshot_bytes(docs[i])), state) << "peer " << i;
    }
    VeskDoc loaded = new_peer(entropy);
    ASSERT_TRUE(loaded.import(snapshot_bytes(docs[2])).has_value());
    EXPECT_EQ(text_string(loaded), t.end_content);
}

// The blog trace dealt to three peers one transaction each, all typing at once and
// exchanging updates every three rounds: they end with one text and one state, which
// a newcomer given their histories in any order shows too; the text holds every scalar
// typed that no deletion took (at least typed − removed, at most typed).
TEST(DerivedWorkloads, ConcurrentAuthorsConvergeKeepingWhatNoOneDeleted) {
    const Trace& t = trace("blog", 3000);
    SKIP_WITHOUT(t);
    SeededEntropy entropy(47);
    std::vector<VeskDoc> docs = peers(3, entropy);
    const ConcurrentReport r = concurrent_authors(t, docs, 3);
    EXPECT_TRUE(r.edits_accepted);
    EXPECT_TRUE(r.imports_accepted);
    const std::string text = text_string(docs[0]);
    const std::string state = state_table(snapshot_bytes(docs[0]));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(text_string(docs[i]), text) << "peer " << i;
        EXPECT_EQ(docs[i].oplog_vv(), docs[0].oplog_vv()) << "peer " << i;
        EXPECT_EQ(state_table(snapshot_bytes(docs[i])), state) << "peer " << i;
    }
    const std::uint64_t length = ve_core::utf8::scalar_count(text);
    EXPECT_LE(length, r.typed);
    EXPECT_GE(length, r.typed - r.removed);
    EXPECT_GT(r.removed, 0u);  // the prefix deletes, so concurrent deletions are exercised
    EXPECT_EQ(state_table(replayed_snapshot(docs[1])), state);
    for (const std::size_t first : {0, 2}) {
        VeskDoc c = new_peer(entropy);
        ASSERT_TRUE(c.import(updates_since(docs[first])).has_value());
        ASSERT_TRUE(c.import(updates_since(docs[2 - first])).has_value());
        EXPECT_EQ(text_string(c), text) << "first " << first;
    }
}

// One peer types the blog trace; two readers receive its updates in batches of 100
// transactions, shuffled within windows of 5 and each delivered twice. Early batches
// wait inside the document, and both readers end with the trace's text.
TEST(DerivedWorkloads, DelayedRelayReadersEndWithTheTracesText) {
    const Trace& t = trace("blog", 5000);
    SKIP_WITHOUT(t);
    SeededEntropy entropy(47);
    VeskDoc author = new_peer(entropy);
    const Batches batches = type_in_batches(t, author, 100);
    ASSERT_TRUE(batches.edits_accepted);
    ASSERT_EQ(text_string(author), t.end_content);
    std::mt19937 rng(5);
    for (int reader_no = 0; reader_no < 2; ++reader_no) {
        VeskDoc reader = new_peer(entropy);
        const std::vector<std::size_t> order = relay_order(batches.blobs.size(), 5, rng);
        const RelayReport r = relay_to(reader, batches, order);
        EXPECT_TRUE(r.imports_accepted) << "reader " << reader_no;
        EXPECT_EQ(text_string(reader), t.end_content) << "reader " << reader_no;
        EXPECT_EQ(reader.oplog_vv(), author.oplog_vv()) << "reader " << reader_no;
        // The shuffles put some batch ahead of one it needs.
        EXPECT_GT(r.largest_pending_batches, 0u) << "reader " << reader_no;
        EXPECT_LE(r.largest_pending_batches, 4u) << "a batch waited past its window";
        EXPECT_EQ(state_table(snapshot_bytes(reader)), state_table(snapshot_bytes(author))) << "reader " << reader_no;
    }
}

}  // namespace
}  // namespace vesk
