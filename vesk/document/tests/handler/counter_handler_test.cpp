// Counters through their handler: increments, detached totals, copies into documents,
// refused increments and convergence of peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "handler_fixture.hpp"
#include "../txn/txn_fixture.hpp"
#include "vesk/document/handler/counter.hpp"

namespace vesk::testing {
namespace {

// It takes a VeskDoc instead of a HandlerDoc so that the tests that build plain documents, for the
// snapshot and the convergence of peers, can open their counters the same way.
CounterHandler root_counter(VeskDoc& doc, const char* name) {
    return root_handler<CounterHandler>(doc, name, ContainerType::Counter);
}

// Any value that is not a double is recorded as a test failure and comes back as NaN. NaN compares
// unequal to everything, so the caller's own EXPECT_EQ fails as well and names the test line that
// asked.
double counter_value(const CounterHandler& c) {
    auto v = c.get_value();
    EXPECT_TRUE(v.has_value()) << v.error().display();
    const double* d = v->as_double();
    EXPECT_NE(d, nullptr);
    return d == nullptr ? std::nan("") : *d;
}

// The counter increments recorded in the pending transaction.
std::vector<double> pending_increments(HandlerDoc& h) {
    // Only counter adds are collected. Ops of other containers are skipped, so the map insert that
    // attaches a counter does not show up in the list. A transaction must be open, because ops()
    // reads the slot directly.
    std::vector<double> out;
    for (const CrdtOp& op : h.ops()) {
        const auto* future = std::get_if<FutureContent>(&op.content.variant());
        if (future == nullptr) continue;
        if (const auto* add = std::get_if<CounterAdd>(&future->v)) out.push_back(add->value);
    }
    return out;
}

// A decrement has no op of its own: it is recorded as an add of the negated amount. Here 2.5 and
// then a decrement of 1.0 give the ops {2.5, -1.0} and the total 1.5, and each call leaves its own
// hint.
TEST(CounterHandler, IncrementAndDecrementRecordOneOpEach) {
    HandlerDoc h;
    CounterHandler c = root_counter(h.doc, "c");
    EXPECT_EQ(counter_value(c), 0.0);
    ASSERT_TRUE(c.increment(2.5).has_value());
    ASSERT_TRUE(c.decrement(1.0).has_value());
    EXPECT_EQ(counter_value(c), 1.5);
    EXPECT_EQ(pending_increments(h), (std::vector<double>{2.5, -1.0}));
    auto hints = hints_of(h.doc, c.attached()->idx);
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].code(), 10);
    EXPECT_EQ(hints[1].get_if<OpHint::CounterAdd>()->delta, -1.0);
}

// One NaN or infinity added to a total would keep it non-finite through all later finite
// increments, so both signs of infinity and NaN are refused, for attached and detached counters
// and for decrements too.
TEST(CounterHandler, NonFiniteIncrementsAreRefusedAndRecordNothing) {
    HandlerDoc h;
    CounterHandler c = root_counter(h.doc, "c");
    CounterHandler detached = CounterHandler::new_detached_state();
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        for (CounterHandler* target : {&c, &detached}) {
            auto r = target->increment(bad);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), VeskError::Kind::ArgErr);
            EXPECT_EQ(r.error().display(), "Invalid argument (Counter increment must be a finite number)");
            EXPECT_FALSE(target->decrement(bad).has_value());
        }
    }
    // Neither the refused increments nor the decrements reached the transaction: recorded() would
    // count even a zero add as one atom.
    EXPECT_EQ(h.recorded(), 0);
    EXPECT_EQ(counter_value(c), 0.0);
    EXPECT_EQ(counter_value(detached), 0.0);
}

// A detached counter takes plain increments, as the tests below do. What is refused here is
// handing it a transaction, since it belongs to no document.
TEST(CounterHandler, DetachedWritesWithTxnAreMisuse) {
    HandlerDoc h;
    CounterHandler d = CounterHandler::new_detached_state();
    MapHandler m = h.map("m");
    (void)m.insert("k", VeskValue(int64_t{1}));
    auto r = h.with_open([&](Transaction& txn) { return d.increment_with_txn(txn, 1.0); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().debug(), R"(MisuseDetachedContainer { method: "inner_state" })");
}

// The copy into the document writes the detached total as a single add, even when that total is
// 0.0. Code that counts the ops of an attach can therefore expect one for the counter itself.
TEST(CounterHandler, AttachingADetachedZeroStillRecordsOneIncrement) {
    HandlerDoc h;
    MapHandler m = h.map("m");
    CounterHandler d = CounterHandler::new_detached_state();
    auto child = m.insert_container("n", d.to_handler());
    ASSERT_TRUE(child.has_value()) << child.error().display();
    EXPECT_EQ(pending_increments(h), (std::vector<double>{0.0}));
    EXPECT_EQ(counter_value(*child->as<CounterHandler>()), 0.0);
}

// The two detached increments are summed to 5.5 before attaching, and that sum is what the new
// counter starts from.
TEST(CounterHandler, DetachedCounterAttachedIntoAMapThenStandsForTheNewCounter) {
    HandlerDoc h;
    MapHandler m = h.map("m");
    CounterHandler d = CounterHandler::new_detached_state();
    ASSERT_TRUE(d.increment(5.0).has_value());
    ASSERT_TRUE(d.increment(0.5).has_value());
    EXPECT_EQ(counter_value(d), 5.5);
    auto child = m.insert_container("n", d.to_handler());
    ASSERT_TRUE(child.has_value());
    const CounterHandler& attached = *child->as<CounterHandler>();
    EXPECT_EQ(counter_value(attached), 5.5);
    // Inserting the handler also marks the source: attached_copy() now holds the new counter's id,
    // which is what sends the later increment through d to the document.
    ASSERT_TRUE(d.attached_copy().has_value());
    EXPECT_EQ(d.attached_copy()->id, attached.id());
    // The source now reads and writes the document's counter.
    ASSERT_TRUE(d.increment(1.0).has_value());
    EXPECT_EQ(counter_value(attached), 6.5);
    EXPECT_EQ(counter_value(d), 6.5);
    h.doc.commit();
    EXPECT_EQ(counter_value(attached), 6.5);
}

// Unlike a detached source, an attached one is not turned into the new counter. The copy starts at
// 3.0 under another id, and from then on the two go separate ways: 3 + 1 = 4 and 3 + 10 = 13.
TEST(CounterHandler, AttachedSourceIsCopiedByValue) {
    HandlerDoc h;
    CounterHandler src = root_counter(h.doc, "c");
    ASSERT_TRUE(src.increment(3.0).has_value());
    ListHandler l = h.list("l");
    auto copy = l.insert_container(0, src.to_handler());
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    CounterHandler dst = *copy->as<CounterHandler>();
    EXPECT_NE(dst.id(), src.id());
    EXPECT_EQ(counter_value(dst), 3.0);
    ASSERT_TRUE(dst.increment(1.0).has_value());
    ASSERT_TRUE(src.increment(10.0).has_value());
    EXPECT_EQ(counter_value(dst), 4.0);
    EXPECT_EQ(counter_value(src), 13.0);
}

TEST(CounterHandler, CountersSurviveASnapshotRoundTrip) {
    HandlerDoc h;
    CounterHandler c = root_counter(h.doc, "c");
    ASSERT_TRUE(c.increment(-7.25).has_value());
    // Nothing commits before this call, so the increment is still pending; the other document
    // reading -7.25 shows that the export takes it in.
    auto bytes = h.doc.export_(ExportMode::snapshot());
    ASSERT_TRUE(bytes.has_value());
    VeskDoc other = VeskDoc::make();
    ASSERT_TRUE(other.import(*bytes).has_value());
    EXPECT_EQ(counter_value(root_counter(other, "c")), -7.25);
}

// Three peers increment by integers and quarters (exact in binary) and exchange their
// updates in shuffled orders: every delivery order gives the same total and bytes.
TEST(CounterHandler, PeersConvergeWhateverTheDeliveryOrder) {
    std::mt19937 rng(1234);
    std::vector<std::unique_ptr<ScriptedEntropy>> entropies;  // outlive the documents
    std::vector<VeskDoc> peers;
    std::vector<ByteVec> updates;
    double expected = 0.0;
    for (std::uint64_t p = 0; p < 3; ++p) {
        // The documents get different scripted values, 100, 101 and 102. Holding each source by
        // unique_ptr keeps it at one address while the vector grows.
        entropies.push_back(std::make_unique<ScriptedEntropy>(std::vector<std::uint64_t>{100 + p}));
        VeskDoc doc = VeskDoc::make(Clock::system(), *entropies.back());
        doc.start_auto_commit();
        CounterHandler c = root_counter(doc, "total");
        for (int i = 0; i < 20; ++i) {
            // The remainder is cast to int before 100 is taken off, because the generator's result
            // is unsigned and 30 - 100 would wrap. The deltas run from -100 to 99.75: remainders
            // 150 and 3 give 50.75.
            const double delta = static_cast<double>(static_cast<int>(rng() % 200) - 100) + 0.25 * (rng() % 4);
            ASSERT_TRUE(c.increment(delta).has_value());
            expected += delta;
            // Commits fall after i = 6 and i = 13, and the one after the loop takes the last six,
            // so each peer's history is made of several commits.
            if (i % 7 == 6) doc.commit();
        }
        doc.commit();
        auto u = doc.export_(ExportMode::all_updates());
        ASSERT_TRUE(u.has_value());
        updates.push_back(std::move(*u));
        peers.push_back(std::move(doc));
    }
    for (std::size_t p = 0; p < peers.size(); ++p) {
        std::vector<std::size_t> order{0, 1, 2};
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t k : order) {
            // A peer already holds its own updates, so only the two others are delivered to it.
            if (k != p) {
                ASSERT_TRUE(peers[p].import(updates[k]).has_value());
            }
        }
    }
    // Exact equality is sound here: sixty quarters of this size add up without rounding, so the
    // order of addition cannot change the sum.
    for (VeskDoc& doc : peers) {
        EXPECT_EQ(counter_value(root_counter(doc, "total")), expected);
    }
    // Equal history and state: a fresh document built from each gives the same bytes.
    std::vector<ByteVec> snapshots;
    for (VeskDoc& doc : peers) {
        auto s = doc.export_(ExportMode::snapshot());
        ASSERT_TRUE(s.has_value());
        snapshots.push_back(std::move(*s));
    }
    EXPECT_EQ(snapshots[0], snapshots[1]);
    EXPECT_EQ(snapshots[0], snapshots[2]);
}

}  // namespace
}  // namespace vesk::testing
