/*
 * Unpacks the state table of a snapshot blob into a temporary MemKvStore, either to copy its
 * records out or to let a caller edit them and encode the snapshot again. Both paths skip the
 * first 22 bytes of the blob and read the sections from the rest.
 */
#include "vesk_test/snapshot_records.hpp"

#include <gtest/gtest.h>

#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"

namespace vesk_test {

using namespace vesk;

std::map<ByteVec, ByteVec> state_records(const ByteVec& blob) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
    EXPECT_TRUE(sections.has_value() && sections->state_bytes.has_value());
    MemKvStore kv(4096, CompressionType::LZ4, false);
    EXPECT_TRUE(kv.import_all(*sections->state_bytes).has_value());
    std::map<ByteVec, ByteVec> out;
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    while (true) {
        auto step = (*scan)->next();
        if (!step.has_value() || !step->has_value()) break;
        // Copies the bytes, so the result does not depend on the local store.
        out[ByteVec((*step)->first.span().begin(), (*step)->first.span().end())] =
            ByteVec((*step)->second.span().begin(), (*step)->second.span().end());
    }
    return out;
}

ByteVec with_state_records(const ByteVec& blob, const std::function<void(MemKvStore&)>& edit) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
    MemKvStore kv(4096, CompressionType::LZ4, false);
    EXPECT_TRUE(kv.import_all(*sections->state_bytes).has_value());
    edit(kv);
    // Only the state section is replaced; the others are written back as read.
    sections->state_bytes = *kv.export_all();
    ByteVec out;
    begin_header(out, EncodeMode::FastSnapshot);
    EXPECT_TRUE(write_snapshot_sections(*sections, out).has_value());
    // Sealing comes last, after the edited sections are in `out`.
    seal_header(out);
    return out;
}

}  // namespace vesk_test
