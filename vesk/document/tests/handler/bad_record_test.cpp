#include <gtest/gtest.h>

#include "handler_fixture.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// A state table holding one list record whose value part does not decode: the store
// loads it and fails only when the list is first read.
SharedBytes table_with_broken_list(const ContainerID& id) {
    ByteVec record;
    record::write_header(record, ContainerType::List, 1, std::nullopt);
    record.insert(record.end(), {0xFF, 0xFF, 0xFF});
    MemKvStore kv(4096, CompressionType::LZ4, false);
    kv.set(container_id_to_bytes(id), SharedBytes(record));
    return *kv.export_all();
}

TEST(HandlerReads, ABrokenStoredRecordFailsOnlyTheReadsOfItsContainer) {
    HandlerDoc d;
    const ContainerID broken_id = ContainerID::root(InternalString("broken"), ContainerType::List);
    {
        auto state = d.doc.inner().state->lock();
        ASSERT_TRUE(state->store().inner().decode(table_with_broken_list(broken_id)).has_value());
    }
    ListHandler broken = d.list("broken");
    auto n = broken.len();
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().kind(), VeskError::Kind::DecodeError);
    auto g = broken.get(0);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().kind(), VeskError::Kind::DecodeError);
    auto v = broken.get_value();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind(), VeskError::Kind::DecodeError);
    auto w = broken.insert(0, VeskValue(std::int64_t{1}));
    EXPECT_FALSE(w.has_value());

    // Everything else reads and writes, and the next write commits.
    MapHandler m = d.map("m");
    TextHandler t = d.text("t");
    ASSERT_TRUE(m.insert("k", VeskValue(std::int64_t{1})).has_value());
    ASSERT_TRUE(t.insert(0, "ok").has_value());
    d.doc.commit();
    EXPECT_EQ(shown(m.get_value()), "Map({\"k\": I64(1)})");
    EXPECT_EQ(*t.to_string(), "ok");
    EXPECT_TRUE(d.doc.oplog_vv().get(d.doc.peer_id()) > 0);
    EXPECT_EQ(broken.len().error().kind(), VeskError::Kind::DecodeError);
}

}  // namespace
}  // namespace vesk
