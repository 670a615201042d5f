// Four threads, each owning a document with a tree and a text, edit at the same time
// and hand each other their updates through queues, as peers served on different
// threads of one process do. They end with the same value. In the thread sanitizer's
// build this is the run that finds state documents share without a lock.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "peer_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

class BlobQueue {
public:
    void push(ByteVec blob) {
        std::lock_guard lock(mutex_);
        blobs_.push_back(std::move(blob));
    }
    std::deque<ByteVec> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(blobs_, {});
    }

private:
    std::mutex mutex_;
    std::deque<ByteVec> blobs_;
};

const ContainerID& tree_root() {
    static const ContainerID id = ContainerID::root(InternalString("tree"), ContainerType::Tree);
    return id;
}
const ContainerID& text_root() {
    static const ContainerID id = ContainerID::root(InternalString("text"), ContainerType::Text);
    return id;
}

// Alive nodes of the tree, parents before children.
std::vector<TreeID> alive_nodes(const TreeHandler& tree) {
    std::vector<TreeID> out;
    std::vector<TreeParent> todo{TreeParent::root()};
    while (!todo.empty()) {
        const TreeParent p = todo.back();
        todo.pop_back();
        auto kids = tree.children(p);
        if (!kids.has_value()) continue;
        for (TreeID id : *kids) {
            out.push_back(id);
            todo.push_back(TreeParent::node(id));
        }
    }
    return out;
}

// One round of a peer's edits: nodes created and moved (refused cycles are fine),
// meta written, text typed and cut.
void edit_round(VeskDoc& doc, std::mt19937& rng, int peer) {
    auto tree = *Handler::new_attached(tree_root(), doc.handle())->as<TreeHandler>();
    auto text = *Handler::new_attached(text_root(), doc.handle())->as<TextHandler>();
    for (int step = 0; step < 4; ++step) {
        const std::vector<TreeID> nodes = alive_nodes(tree);
        const TreeParent parent = nodes.empty() || rng() % 3 == 0 ? TreeParent::root() : TreeParent::node(nodes[rng() % nodes.size()]);
        const std::size_t kids = tree.children(parent).value_or(std::vector<TreeID>{}).size();
        if (nodes.empty() || rng() % 2 == 0) {
            auto created = tree.create(parent, rng() % (kids + 1));
            ASSERT_TRUE(created.has_value()) << created.error().display();
            auto meta = tree.node_meta(*created);
            ASSERT_TRUE(meta.has_value());
            ASSERT_TRUE(meta->insert("by", VeskValue(std::int64_t(peer))).has_value());
        } else {
            const TreeID target = nodes[rng() % nodes.size()];
            auto moved = tree.mov(target, parent, 0);
            if (!moved.has_value()) {
                ASSERT_EQ(moved.error().kind(), VeskError::Kind::TreeError) << moved.error().display();
            }
        }
        auto s = text.to_string();
        ASSERT_TRUE(s.has_value());
        const std::uint64_t n = ve_core::utf8::scalar_count(*s);
        if (n > 4 && rng() % 3 == 0) {
            ASSERT_TRUE(text.delete_(rng() % (n - 1), 1).has_value());
        } else {
            static const char* const kWords[] = {"a", "é", "中", "😀"};
            ASSERT_TRUE(text.insert(rng() % (n + 1), kWords[rng() % 4]).has_value());
        }
    }
    doc.commit();
}

TEST(ThreadedPeers, FourThreadsEditAndExchangeBlobsAndAgree) {
    constexpr int kPeers = 4;
    constexpr int kRounds = 40;
    std::vector<std::unique_ptr<SeededEntropy>> entropy;
    std::vector<VeskDoc> docs;
    for (int i = 0; i < kPeers; ++i) {
        entropy.push_back(std::make_unique<SeededEntropy>(1000 + i));
        docs.push_back(VeskDoc::make(Clock::system(), *entropy.back()));
        docs.back().start_auto_commit();
    }
    std::vector<BlobQueue> inbox(kPeers);

    std::vector<std::thread> threads;
    for (int me = 0; me < kPeers; ++me) {
        threads.emplace_back([&, me] {
            VeskDoc& doc = docs[me];
            std::mt19937 rng(static_cast<unsigned>(7 + me));
            VersionVector sent;
            for (int round = 0; round < kRounds && !::testing::Test::HasFatalFailure(); ++round) {
                edit_round(doc, rng, me);
                // What is new here goes to everyone; what arrived is taken in, in
                // whatever order the other threads made it.
                const VersionVector now = doc.oplog_vv();
                for (int other = 0; other < kPeers; ++other) {
                    if (other != me) inbox[other].push(updates_since(doc, sent));
                }
                sent = now;
                for (ByteVec& blob : inbox[me].take_all()) {
                    auto imported = doc.import(blob);
                    ASSERT_TRUE(imported.has_value()) << imported.error().display();
                }
                if (round % 10 == 9) {
                    // Now and then a whole snapshot is read back, as a save and reload does.
                    VeskDoc copy = VeskDoc::make(Clock::system(), *entropy[me]);
                    ASSERT_TRUE(copy.import(snapshot_bytes(doc)).has_value());
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_FALSE(HasFatalFailure());

    // What is still queued, then everything from everyone: all hold the same.
    for (int me = 0; me < kPeers; ++me) {
        for (ByteVec& blob : inbox[me].take_all()) ASSERT_TRUE(docs[me].import(blob).has_value());
    }
    for (int from = 0; from < kPeers; ++from) {
        const ByteVec all = updates_since(docs[from]);
        for (int to = 0; to < kPeers; ++to) {
            if (to != from) {
                ASSERT_TRUE(docs[to].import(all).has_value());
            }
        }
    }
    const std::vector<ContainerID> roots = {tree_root(), text_root()};
    const std::string expected = deep_roots(docs[0], roots);
    EXPECT_NE(expected.find("by"), std::string::npos);
    for (int i = 1; i < kPeers; ++i) {
        EXPECT_EQ(docs[i].oplog_vv(), docs[0].oplog_vv()) << i;
        EXPECT_EQ(deep_roots(docs[i], roots), expected) << i;
    }
}

}  // namespace
}  // namespace vesk
