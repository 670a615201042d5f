// A committed transaction hands its emptied op and hint buffers to the next one; these
// tests show that nothing of the earlier transaction leaks into the later one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "txn_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

TEST(TxnBuffers, EditsAfterACommitStartFromEmptyHintsAndOps) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(type_text(doc, t, 0, "a").has_value());
    ASSERT_TRUE(type_text(doc, t, 1, "b").has_value());
    ASSERT_TRUE(type_text(doc, t, 0, "x").has_value());
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    doc.commit();
    EXPECT_TRUE(hints_of(doc, m).empty());
    EXPECT_TRUE(hints_of(doc, t).empty());
    EXPECT_EQ(doc.inner().txn->lock()->value().pending_ops.size(), 0u);

    // Typing right after the earlier run starts a hint of its own.
    ASSERT_TRUE(type_text(doc, t, 3, "c").has_value());
    auto hints = hints_of(doc, t);
    ASSERT_EQ(hints.size(), 1u);
    const auto* h = hints[0].get_if<OpHint::TextInsert>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->pos, 3u);
    EXPECT_EQ(h->event_len, 1u);
    EXPECT_TRUE(hints_of(doc, m).empty());
    EXPECT_EQ(doc.inner().txn->lock()->value().pending_ops.size(), 1u);
    doc.commit();
    EXPECT_EQ(value_of(doc, t), VeskValue::string("xabc"));
}

// Rounds of edits in one container and in many (more than the lists kept across a
// commit): every commit's events name exactly its own containers, and its update
// rebuilds the same value in a second document.
TEST(TxnBuffers, EventsAndUpdatesOfLaterCommitsHoldOnlyTheirOwnEdits) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    VeskDoc peer = VeskDoc::make();
    std::vector<std::size_t> containers_per_batch;
    Subscription events = doc.subscribe_root([&](const SubscriberEvent& e) { containers_per_batch.push_back(e.events.size()); });
    bool imported = true;
    Subscription updates = doc.subscribe_local_update([&](const ByteVec& blob) {
        imported = peer.import(ByteSpan(blob)).has_value() && imported;
        return true;
    });
    std::vector<ContainerIdx> maps;
    for (int i = 0; i < 6; ++i) maps.push_back(root_of(doc, ("m" + std::to_string(i)).c_str(), ContainerType::Map));
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);

    std::uint32_t len = 0;
    std::vector<std::size_t> expected;
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 5; ++k) ASSERT_TRUE(type_text(doc, t, len++, "a").has_value());
        doc.commit();
        expected.push_back(1);
        for (ContainerIdx m : maps) ASSERT_TRUE(map_set(doc, m, "k", VeskValue(round)).has_value());
        doc.commit();
        expected.push_back(maps.size());
        ASSERT_TRUE(map_set(doc, maps[0], "j", VeskValue(round)).has_value());
        ASSERT_TRUE(type_text(doc, t, 0, "b").has_value());
        ++len;
        doc.commit();
        expected.push_back(2);
    }
    EXPECT_EQ(containers_per_batch, expected);
    EXPECT_TRUE(imported);
    for (int i = 0; i < 6; ++i) {
        const std::string name = "m" + std::to_string(i);
        EXPECT_EQ(value_of(peer, root_of(peer, name.c_str(), ContainerType::Map)), value_of(doc, maps[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(value_of(peer, root_of(peer, "t", ContainerType::Text)), value_of(doc, t));
    EXPECT_EQ(value_of(doc, t), VeskValue::string("bbbaaaaaaaaaaaaaaa"));
}

}  // namespace
}  // namespace vesk
