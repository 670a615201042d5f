// A snapshot is two sorted tables (history blocks, container records). One whose keys
// do not rise, re-sealed as a hostile peer can, is refused when imported, with a
// decode error and nothing changed, into a blank document and into one with
// content; the document takes edits afterwards.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>

#include "peer_fixture.hpp"
#include "vesk_test/table_metas.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Three peers' histories and some hundred small containers, so that each table holds
// several blocks.
ByteVec many_block_snapshot() {
    HandlerDoc a, b, c;
    HandlerDoc* docs[] = {&a, &b, &c};
    for (int d = 0; d < 3; ++d) {
        MapHandler root = docs[d]->map("m");
        for (int i = 0; i < 120; ++i) {
            MapHandler child = MapHandler::new_detached_state();
            EXPECT_TRUE(child.insert("v", VeskValue(std::int64_t{i})).has_value());
            EXPECT_TRUE(root.insert_container(fmt::format("c{}-{:03}", d, i), child.to_handler()).has_value());
            if (i % 10 == 9) docs[d]->doc.commit();
        }
        EXPECT_TRUE(docs[d]->text("t").insert(0, std::string(40000, static_cast<char>('a' + d))).has_value());
        docs[d]->doc.commit();
    }
    for (HandlerDoc* d : {&b, &c}) EXPECT_TRUE(a.doc.import(updates_since(d->doc)).has_value());
    return snapshot_bytes(a.doc);
}

enum class Section { History, State };

// The snapshot with the metas of one of its tables rewritten, and the blob re-sealed.
ByteVec with_section_metas(const ByteVec& blob, Section which,
                           const std::function<void(std::vector<BlockMeta>&)>& edit) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kExportHeaderLen)));
    EXPECT_TRUE(sections.has_value());
    SharedBytes& table = which == Section::History ? sections->oplog_bytes : *sections->state_bytes;
    auto opened = SsTable::import_all(table, false);
    EXPECT_TRUE(opened.has_value());
    if (!opened.has_value() || opened->block_count() < 3) {
        ADD_FAILURE() << "the fixture should give every table several blocks";
        return blob;
    }
    table = SharedBytes(vesk_test::with_metas(*opened, edit));
    ByteVec out;
    begin_header(out, EncodeMode::FastSnapshot);
    EXPECT_TRUE(write_snapshot_sections(*sections, out).has_value());
    seal_header(out);
    return out;
}

TEST(SnapshotKeyOrder, TablesWhoseKeysDoNotRiseAreRefusedAndChangeNothing) {
    const ByteVec blob = many_block_snapshot();
    {
        HandlerDoc check;
        ASSERT_TRUE(check.doc.import(blob).has_value()) << "the unchanged fixture imports";
    }
    struct Edit {
        const char* name;
        std::function<void(std::vector<BlockMeta>&)> apply;
    };
    const Edit edits[] = {
        {"two blocks' first keys swapped", [](auto& m) { std::swap(m[1].first_key, m[2].first_key); }},
        {"a block starting at its predecessor's end", [](auto& m) { m[2].first_key = m[1].end_key(); }},
        {"the last block starting before the first", [](auto& m) { m.back().first_key = m.front().first_key; }},
    };
    for (Section section : {Section::History, Section::State}) {
        for (const Edit& edit : edits) {
            for (bool populated : {false, true}) {
                // A snapshot into a document with content only adds its history.
                if (populated && section == Section::State) continue;
                SCOPED_TRACE(fmt::format("{} table, {}, {} document", section == Section::History ? "history" : "state",
                                         edit.name, populated ? "populated" : "blank"));
                const ByteVec bad = with_section_metas(blob, section, edit.apply);
                HandlerDoc doc;
                if (populated) {
                    ASSERT_TRUE(doc.map("own").insert("k", VeskValue(std::int64_t{1})).has_value());
                    doc.doc.commit();
                }
                // A blank document is compared with an untouched twin, so that the
                // import meets a document nothing was asked of.
                HandlerDoc twin;
                const ByteVec before = snapshot_bytes(populated ? doc.doc : twin.doc);
                const VersionVector vv_before = doc.doc.oplog_vv();
                auto r = doc.doc.import(bad);
                ASSERT_FALSE(r.has_value());
                // The history's reader reports the table's corruption inside its own
                // decode error.
                EXPECT_TRUE(r.error().kind() == VeskError::Kind::DecodeDataCorruptionError ||
                            r.error().kind() == VeskError::Kind::DecodeError)
                    << r.error().display();
                EXPECT_EQ(doc.doc.oplog_vv(), vv_before);
                EXPECT_EQ(snapshot_bytes(doc.doc), before);
                ASSERT_TRUE(doc.map("own").insert("after", VeskValue(std::int64_t{2})).has_value());
                doc.doc.commit();
            }
        }
    }
}

}  // namespace
}  // namespace vesk
