/*
 * Exports documents as blobs, loads the blobs into other documents, and checks that value, version
 * and often the exact bytes survive the trip. The helpers edit through handlers, export a snapshot
 * or updates, and may change raw bytes, which then need their checksum computed again to get past
 * the header check. A blob is a 22-byte header and a body, so many tests skip 22 bytes to reach
 * the sections or blocks. Refused blobs must leave value, history and events as they were. The
 * checkout tests also call internal functions that need the transaction lock held by the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>

#include "../handler/handler_fixture.hpp"
#include "vesk/document/checkout.hpp"
#include "vesk/document/doc_api.hpp"
#include "vesk/document/io/export.hpp"
#include "vesk/document/handler/tree.hpp"
#include "vesk/document/io/import.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/encoding/block.hpp"
#include "vesk/history/kv/mem_store.hpp"
#include "vesk/history/store/insert.hpp"
#include "vesk/primitives/leb128.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;
using vesk_test::state_records;
using vesk_test::with_state_records;

// A failed export is recorded as a test failure but gives back an empty blob, so the caller runs
// on and its later comparisons fail as well.
ByteVec snapshot_of(VeskDoc& doc) {
    auto r = doc.export_(ExportMode::snapshot());
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? *r : ByteVec{};
}

// With the default empty version the export starts from nothing and carries the whole history;
// otherwise it carries what `from` does not include.
ByteVec updates_of(VeskDoc& doc, VersionVector from = {}) {
    auto r = doc.export_(ExportMode::updates(std::move(from)));
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? *r : ByteVec{};
}

// Builds a blob by hand: 4 magic bytes, 16 bytes for the checksum field, the mode as two bytes
// with the high one first, then the body from byte 22. Mode 259 is 0x0103 and becomes the bytes 1
// and 3. Sealing comes last because the checksum covers the mode and the body.
ByteVec blob_with(std::uint16_t mode, ByteVec body) {
    ByteVec b{'v', 'e', 's', 'k'};
    b.resize(20, 0);
    b.push_back(static_cast<std::uint8_t>(mode >> 8));
    b.push_back(static_cast<std::uint8_t>(mode));
    b.insert(b.end(), body.begin(), body.end());
    seal_header(b);
    return b;
}

// The retired modes use all 16 bytes from 4 to 19 for an MD5 digest of everything from the mode
// bytes on. Call it after blob_with, since it overwrites the checksum that seal_header left there.
void seal_md5(ByteVec& b) {
    const auto sum = md5(ByteSpan(b.data() + 20, b.size() - 20));
    std::copy(sum.begin(), sum.end(), b.begin() + 4);
}

// Builds the expected text through the error type itself, so the tests pin the message and not the
// prefix the display adds.
std::string dec(const char* text) { return VeskError::decode_error(text).display(); }

// Success reads as "ok", so an import that wrongly passes shows up as a plain text mismatch
// instead of reading an error that is not there.
std::string error_of(const Result<ImportStatus>& r) { return r.has_value() ? "ok" : r.error().display(); }

// A project-shaped document: root map "project" with settings, a track list, a
// movable list of clip maps and a caption text.
void build_project(HandlerDoc& d, int clips = 50) {
    // The ASSERT macros return from this helper alone, so after a failure here the calling test
    // still goes on, with a document that is only partly built.
    MapHandler project = d.map("project");
    ASSERT_TRUE(project.insert("name", str("Demo")).has_value());
    auto settings = project.insert_container("settings", MapHandler::new_detached_state().to_handler());
    ASSERT_TRUE(settings.has_value());
    ASSERT_TRUE(settings->as<MapHandler>()->insert("fps", VeskValue(30.0)).has_value());
    auto tracks = project.insert_container("tracks", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(tracks.has_value());
    ListHandler tl = *tracks->as<ListHandler>();
    // Inserting at the current length appends, which keeps the tracks in the order v1, a1, a2.
    for (const char* t : {"v1", "a1", "a2"}) ASSERT_TRUE(tl.insert(*tl.len(), str(t)).has_value());
    auto list = project.insert_container("clips", MovableListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(list.has_value());
    MovableListHandler ml = *list->as<MovableListHandler>();
    for (int k = 0; k < clips; ++k) {
        // The clip is filled while detached and then inserted with its content. Clip k starts at k
        // * 10, so clip 7 holds 70.
        MapHandler clip = MapHandler::new_detached_state();
        ASSERT_TRUE(clip.insert("start", VeskValue(std::int64_t{k * 10})).has_value());
        ASSERT_TRUE(clip.insert("file", str("clip.mp4")).has_value());
        ASSERT_TRUE(ml.insert_container(*ml.len(), clip.to_handler()).has_value());
    }
    auto caption = project.insert_container("caption", TextHandler::new_detached_state().to_handler());
    ASSERT_TRUE(caption.has_value());
    ASSERT_TRUE(caption->as<TextHandler>()->insert(0, "Hello wörld").has_value());
    // Handler edits sit in an open transaction until a commit; this puts the whole project into
    // the history before a caller reads its version.
    d.doc.commit();
}

// Compares projects as printed text, so a mismatch shows both values in the test output.
std::string project_value(HandlerDoc& d) { return shown(d.map("project").get_value()); }

// --- header ---

TEST(ImportHeader, EachMalformedHeaderIsRefusedWithItsErrorAndChangesNothing) {
    // The document has content, so a refused blob that cleared or altered something would change
    // the snapshot taken next.
    HandlerDoc d;
    build_project(d, 3);
    const ByteVec before = snapshot_of(d.doc);
    // Magic bytes followed by zeros up to 21 bytes, one short of the 22-byte header.
    ByteVec short_blob{'v', 'e', 's', 'k'};
    short_blob.resize(21, 0);
    // The magic is changed after sealing, and the expected error names the magic bytes, not the
    // checksum.
    ByteVec upper = blob_with(4, {});
    upper[0] = 'V', upper[1] = 'E', upper[2] = 'S', upper[3] = 'K';
    // The checksum is broken here as well, yet the expected error is about the mode: the mode
    // number is judged before the checksum is compared.
    ByteVec auto_mode = blob_with(255, {});
    auto_mode[16] ^= 0xFF;
    struct Case {
        ByteVec blob;
        std::string error;
    };
    // Mode 259 has 3 as its low byte, the number of the snapshot mode, so a reader that looked at
    // one byte would take it for a snapshot. Modes 0 and 5 lie just outside the known range of 1
    // to 4.
    const std::vector<Case> cases = {
        {short_blob, dec("Invalid import data")},
        {upper, dec("Invalid magic bytes")},
        {blob_with(0, {}), VeskError::incompatible_future_encoding(0).display()},
        {blob_with(259, {}), VeskError::incompatible_future_encoding(259).display()},
        {blob_with(5, {}), VeskError::incompatible_future_encoding(5).display()},
        {auto_mode, dec("Invalid import mode `Auto` in encoded blob")},
    };
    // The same document takes the cases one after another, so a change left behind by one of them
    // would also show in those that follow.
    for (const Case& c : cases) {
        auto r = d.doc.import(c.blob);
        EXPECT_EQ(error_of(r), c.error);
        EXPECT_EQ(snapshot_of(d.doc), before);
    }
    // An empty updates body imports nothing.
    auto empty = d.doc.import(blob_with(4, {}));
    // A body of zero bytes is a valid list of no blocks, so this succeeds with no imported ranges
    // instead of failing as truncated.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->success.empty());
    EXPECT_EQ(snapshot_of(d.doc), before);
}

TEST(ImportHeader, ChecksumCoversModeAndBodyButNotTheUnusedBytes) {
    HandlerDoc src;
    build_project(src, 2);
    // Runs once for a snapshot and once for updates, since both modes share this checksum.
    for (ByteVec blob : {snapshot_of(src.doc), updates_of(src.doc)}) {
        ByteVec body_changed = blob;
        // The last byte belongs to the body, so flipping one bit of it without sealing again must
        // be caught by the checksum.
        body_changed.back() ^= 1;
        EXPECT_EQ(error_of(VeskDoc::make().import(body_changed)),
                  VeskError::of(VeskError::Kind::DecodeChecksumMismatchError).display());
        // Byte 21 is the low byte of the mode. Modes 1 and 2 are checked with MD5 and modes 3 and
        // 4 with the newer checksum, and in both cases the stored sum no longer fits.
        for (std::uint8_t m : {1, 2, 3, 4}) {
            // Writing the blob's own mode back would change nothing, and the import would rightly
            // succeed.
            if (m == blob[21]) continue;
            ByteVec mode_changed = blob;
            mode_changed[21] = m;
            EXPECT_EQ(error_of(VeskDoc::make().import(mode_changed)),
                      VeskError::of(VeskError::Kind::DecodeChecksumMismatchError).display());
        }
        ByteVec free_bytes = blob;
        // The newer checksum fills bytes 16 to 19 alone. Bytes 4 to 15 of the field are ignored,
        // so filling them with 0xA5 must not stop the load.
        for (std::size_t i = 4; i < 16; ++i) free_bytes[i] = 0xA5;
        VeskDoc fresh = VeskDoc::make();
        EXPECT_TRUE(fresh.import(free_bytes).has_value());
    }
}

TEST(ImportHeader, RetiredModesAreVerifiedThenRefused) {
    // Both numbers are still recognised, so a blob with a good digest gets the deprecation error
    // and one with a bad digest gets the checksum error. The order matters: the digest is checked
    // first.
    for (std::uint16_t mode : {1, 2}) {
        ByteVec blob = blob_with(mode, {1, 2, 3});
        seal_md5(blob);
        EXPECT_EQ(error_of(VeskDoc::make().import(blob)), "Import failed: Deprecated encoding mode");
        // 30 - 8 is 22, the first body byte. The digest is left as it was and no longer matches.
        blob[30 - 8] ^= 1;  // body byte
        EXPECT_EQ(error_of(VeskDoc::make().import(blob)),
                  VeskError::of(VeskError::Kind::DecodeChecksumMismatchError).display());
    }
    // A retired-rle blob while the state holds an open transaction.
    HandlerDoc d;
    // Left uncommitted on purpose: the open transaction is what the next import has to run into.
    ASSERT_TRUE(d.map("m").insert("k", VeskValue(1)).has_value());
    ByteVec blob = blob_with(1, {});
    seal_md5(blob);
    // The public import commits pending edits first, which would close the transaction. Taking the
    // lock and calling import_locked directly keeps it open, and the transaction error then wins
    // over the one for the retired mode.
    auto guard = d.doc.inner().txn->lock();
    EXPECT_EQ(error_of(import_locked(d.doc.inner(), blob, InternalString())),
              VeskError::of(VeskError::Kind::ImportWhenInTxn).display());
}

TEST(ImportHeader, SnapshotDecoderRefusesOtherModesWithItsText) {
    VeskDoc doc = VeskDoc::make();
    // The decoder is called directly with a mode it does not handle and an empty body, so the
    // error can come from the mode alone.
    auto r = decode_snapshot(doc.inner(), EncodeMode::FastUpdates, ByteSpan(), InternalString());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeError);
    // The space at the start of the message is part of the expected text.
    EXPECT_EQ(r.error().display(), dec(" Invalid snapshot encoding mode: FastUpdates"));
}

// --- snapshot and updates bodies ---

TEST(SnapshotBody, EmptyDocumentWritesAStateTableNotTheAbsentMarker) {
    VeskDoc doc = VeskDoc::make();
    const ByteVec blob = snapshot_of(doc);
    // The sections begin right after the 22-byte header. They are copied into shared bytes, so
    // they do not depend on the blob staying in place.
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
    ASSERT_TRUE(sections.has_value());
    // An empty optional would mean that the blob carries no state and must be rebuilt from
    // history. Even a blank document writes a state table, while its shallow-root section has
    // length zero.
    EXPECT_TRUE(sections->state_bytes.has_value());
    EXPECT_EQ(sections->shallow_root_state_bytes.size(), 0u);
    VeskDoc fresh = VeskDoc::make();
    EXPECT_TRUE(fresh.import(blob).has_value());
}

TEST(SnapshotBody, MalformedSectionLengthsAreRefused) {
    struct Case {
        ByteVec body;
        std::string error;
    };
    // The sections for history, state and shallow root each follow a four-byte length. The first
    // body is too short to hold one length, and the others each claim more bytes than are left, in
    // the first, second and third section in turn.
    const std::vector<Case> cases = {
        {{1, 0, 0}, dec("decode_snapshot: unexpected end of snapshot bytes")},
        {{9, 0, 0, 0, 1}, dec("decode_snapshot: invalid oplog bytes length")},
        {{0, 0, 0, 0, 5, 0, 0, 0}, dec("decode_snapshot: invalid state bytes length")},
        {{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}, dec("decode_snapshot: invalid shallow root bytes length")},
    };
    for (const Case& c : cases) {
        VeskDoc doc = VeskDoc::make();
        EXPECT_EQ(error_of(doc.import(blob_with(3, c.body))), c.error);
        // A refused body must leave the history untouched, not holding whatever was read before
        // the bad length.
        EXPECT_TRUE(doc.inner().oplog->lock()->get()->is_blank());
    }
}

// Typing committed one keystroke at a time, in long runs with a rare correction, is
// kept in change blocks of about the block size: none grows past it, so the newest
// block, which a load decodes whole, stays small, and the save joins the others.
TEST(SnapshotBody, TypingCommittedPerKeystrokeIsStoredInBlocksOfAboutTheBlockSize) {
    HandlerDoc src;
    TextHandler text = src.text("t");
    std::string expected;
    // The text is plain ASCII, so the byte length of `expected` is also the character position of
    // the end, and every insert appends.
    for (int i = 0; i < 30000; ++i) {
        const std::string key(1, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(text.insert(expected.size(), key).has_value());
        expected += key;
        // True at i = 8999, 17999 and 26999. At the first, the text has 9000 characters and
        // positions 8997 and 8998 go, which leaves the last one in place and breaks the run of
        // appends.
        if (i % 9000 == 8999) {
            ASSERT_TRUE(text.delete_(expected.size() - 3, 2).has_value());
            expected.erase(expected.size() - 3, 2);
        }
        // The commit belongs inside the loop: one change per keystroke is the load under test, and
        // a single commit at the end would make a different history.
        src.doc.commit();
    }
    const ByteVec blob = snapshot_of(src.doc);
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
    ASSERT_TRUE(sections.has_value());
    // Reads the history section as a key-value table, so the sizes measured are those of the
    // stored entries.
    MemKvStore history;
    ASSERT_TRUE(history.import_all(sections->oplog_bytes).has_value());
    auto scan = history.scan(Bound::unbounded(), Bound::unbounded());
    ASSERT_TRUE(scan.has_value());
    std::vector<std::size_t> sizes;
    while (true) {
        auto e = (*scan)->next();
        ASSERT_TRUE(e.has_value());
        if (!e->has_value()) break;
        if ((*e)->first.size() != 12) continue;  // the version entries
        sizes.push_back((*e)->second.size());
    }
    // With a single block the check on the last one would say nothing about how the history was
    // divided.
    ASSERT_GE(sizes.size(), 2u);
    // One peer wrote everything and the scan runs in key order, so the last entry is the newest
    // block.
    EXPECT_LT(sizes.back(), 5000u);
    for (std::size_t size : sizes) EXPECT_LE(size, STORED_BLOCK_SIZE_LIMIT);

    // Small blocks are of use only if they still join up, so the text is read back from the
    // snapshot and then again from updates exported by the loaded document.
    HandlerDoc dst;
    ASSERT_TRUE(dst.doc.import(blob).has_value());
    EXPECT_EQ(*dst.text("t").to_string(), expected);
    // The loaded history reads whole: its updates, every stored block decoded, rebuild
    // the text elsewhere.
    auto updates = dst.doc.export_(ExportMode::all_updates());
    ASSERT_TRUE(updates.has_value());
    HandlerDoc again;
    ASSERT_TRUE(again.doc.import(*updates).has_value());
    EXPECT_EQ(*again.text("t").to_string(), expected);
}

TEST(SnapshotBody, HistoryOnlySnapshotRebuildsTheStateAndEndsAttached) {
    HandlerDoc src;
    build_project(src, 4);
    const ByteVec blob = snapshot_of(src.doc);
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
    ASSERT_TRUE(sections.has_value());
    // Without state bytes the loader has to work the state out from the history. The shallow-root
    // section is emptied too, so nothing else could supply it.
    sections->state_bytes.reset();
    sections->shallow_root_state_bytes = SharedBytes();
    ByteVec body;
    ASSERT_TRUE(write_snapshot_sections(*sections, body).has_value());
    body.insert(body.end(), {0xDE, 0xAD});  // trailing bytes are ignored

    HandlerDoc dst;
    // Counts the events sent to a root subscriber; rebuilding the state has to report what
    // appeared in the document.
    int events = 0;
    Subscription sub = dst.doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
    ASSERT_TRUE(dst.doc.import(blob_with(3, body)).has_value());
    // The rebuild must end at the latest version with the document attached, or later edits and
    // imports would not show in the state.
    EXPECT_FALSE(dst.doc.inner().detached.load());
    EXPECT_EQ(project_value(dst), project_value(src));
    EXPECT_GT(events, 0);
}

TEST(SnapshotBody, SnapshotIntoADocumentWithHistoryMergesItsHistoryOnce) {
    HandlerDoc a;
    build_project(a, 2);
    // This document has its own history, so the snapshot cannot simply become its content and has
    // to be merged with what is there.
    HandlerDoc b;
    ASSERT_TRUE(b.map("other").insert("x", VeskValue(1)).has_value());
    b.doc.commit();
    const ByteVec snap = snapshot_of(a.doc);
    auto first = b.doc.import(snap);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->success.empty());
    EXPECT_EQ(project_value(b), project_value(a));
    // Taken after the first import as the reference: the second import of the same blob must
    // report no new ranges and leave these bytes as they are.
    const ByteVec after = snapshot_of(b.doc);
    auto second = b.doc.import(snap);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->success.empty());
    EXPECT_EQ(snapshot_of(b.doc), after);
}

TEST(UpdatesBody, BlockLengthsAreReadAsLeb128WithBoundedSize) {
    struct Case {
        ByteVec body;
        std::string error;
    };
    // Nine 0xFF bytes carry 63 bits. A tenth byte of 0x01 adds bit 63 and gives 2^64 - 1, a
    // readable length that overflows once added to the read position. A tenth byte of 0x02 would
    // need bit 64 and is no valid length.
    ByteVec nine_ff(9, 0xFF);
    ByteVec overflow = nine_ff;
    overflow.push_back(0x01);
    ByteVec tenth_two = nine_ff;
    tenth_two.push_back(0x02);
    // 0x80 0x01 reads as 128 with no payload after it, hence truncated. 0x80 alone announces a
    // further byte that does not come, hence invalid.
    const std::vector<Case> cases = {
        {{0x80, 0x01}, dec("decode_updates: truncated block payload")},
        {overflow, dec("decode_updates: block length overflow")},
        {tenth_two, dec("decode_updates: invalid block length")},
        {{0x80}, dec("decode_updates: invalid block length")},
    };
    for (const Case& c : cases) {
        VeskDoc doc = VeskDoc::make();
        EXPECT_EQ(error_of(doc.import(blob_with(4, c.body))), c.error);
    }
}

TEST(UpdatesBody, FromOwnVersionNoBlockAndFromInsideAChangeItsTail) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "abcdef").has_value());
    d.doc.commit();
    // 22 bytes are the bare header: a peer that is up to date gets no block at all.
    EXPECT_EQ(updates_of(d.doc, d.doc.oplog_vv()).size(), 22u);
    // Counter 3 means that ops 0, 1 and 2 are already known. The six typed characters are ops 0 to
    // 5 of one change, so the export has to cut that change and send ops 3, 4 and 5.
    VersionVector mid{{d.doc.peer_id(), 3}};
    const ByteVec tail = updates_of(d.doc, mid);
    // A blank document lends its history as the place to decode into. The changes are only
    // decoded, not imported, and the lock is held while they are read.
    VeskDoc probe = VeskDoc::make();
    auto guard = probe.inner().oplog->lock();
    auto h = parse_header(tail, true);
    ASSERT_TRUE(h.has_value());
    auto changes = decode_oplog(**guard, *h);
    ASSERT_TRUE(changes.has_value());
    ASSERT_EQ(changes->size(), 1u);
    // The cut change starts at counter 3 and has length 3, the characters "def".
    EXPECT_EQ((*changes)[0].id.counter, 3);
    EXPECT_EQ((*changes)[0].atom_len(), 3u);
}

// Spans are the caller's: negative, reversed, oversized or foreign ones export
// the history they overlap and leave the document working.
TEST(UpdatesBody, SpansOutsideTheHistoryExportWhatTheyOverlap) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "abcdef").has_value());
    d.doc.commit();
    const PeerID me = d.doc.peer_id();
    // The extreme counters catch arithmetic that would overflow when a span is reversed or
    // clipped.
    constexpr Counter lo = std::numeric_limits<Counter>::min();
    constexpr Counter hi = std::numeric_limits<Counter>::max();
    struct Row {
        const char* name;
        IdSpan span;
        std::string text;  // what a blank document holds after importing the export
    };
    // Ranges leave out their end, so -5 to 3 overlaps ops 0, 1 and 2 and gives "abc". A reversed
    // range runs downwards and includes its start but not its end: 5 to -1 covers 5 down to 0,
    // which is all six ops.
    const Row rows[] = {
        {"negative start", IdSpan{me, CounterRange{-5, 3}}, "abc"},
        {"whole counter range", IdSpan{me, CounterRange{lo, hi}}, "abcdef"},
        {"reversed", IdSpan{me, CounterRange{5, -1}}, "abcdef"},
        {"reversed from the top", IdSpan{me, CounterRange{hi, lo}}, "abcdef"},
        {"negative only", IdSpan{me, CounterRange{-9, -2}}, ""},
        {"past the end", IdSpan{me, CounterRange{100, hi}}, ""},
        {"another peer", IdSpan{me + 1, CounterRange{0, 6}}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto blob = d.doc.export_(ExportMode::updates_in_range({row.span}));
        ASSERT_TRUE(blob.has_value()) << blob.error().display();
        HandlerDoc dst;
        auto imported = dst.doc.import(*blob);
        if (row.text.empty()) {
            // For spans that overlap nothing the import result is not checked, just that the
            // receiving document still has an empty version.
            EXPECT_EQ(dst.doc.oplog_vv(), VersionVector{});
        } else {
            ASSERT_TRUE(imported.has_value());
            EXPECT_EQ(dst.text("t").to_string().value_or("?"), row.text);
        }
    }
    // The odd spans went through the document's own export code, so it is edited and exported once
    // more to show that nothing in it was disturbed.
    ASSERT_TRUE(t.insert(6, "g").has_value());
    d.doc.commit();
    EXPECT_EQ(t.to_string(), "abcdefg");
    EXPECT_TRUE(d.doc.export_(ExportMode::snapshot()).has_value());
}

// A hub passes on what it received: the span it got whole goes out as it came (the
// same bytes), a span it holds in part or whose dependencies it lacks is not sent, and
// every edit of every writer reaches the last reader.
TEST(UpdatesBody, AHubPassesReceivedUpdatesOnAndEveryEditArrives) {
    // a and b write, the hub takes in blobs and sends on its own exports, and the reader hears
    // from the hub alone, so whatever reaches it has passed through the hub.
    HandlerDoc a, b, hub, reader;
    ASSERT_TRUE(a.text("t").insert(0, "hello").has_value());
    a.doc.commit();
    const ByteVec first = updates_of(a.doc);
    ASSERT_TRUE(hub.doc.import(first).has_value());
    EXPECT_EQ(updates_of(hub.doc), first);

    // b types before it has anything of a's; a types on.
    ASSERT_TRUE(b.text("t").insert(0, "X").has_value());
    b.doc.commit();
    // Taken between a's two changes, so the next export carries " world" without "hello".
    const VersionVector a_had = a.doc.oplog_vv();
    ASSERT_TRUE(a.text("t").insert(5, " world").has_value());
    a.doc.commit();
    const ByteVec a_more = updates_of(a.doc, a_had);
    // Exported before b takes in a's change, so this blob holds just the "X" and depends on
    // nothing.
    const ByteVec from_b = updates_of(b.doc);
    ASSERT_TRUE(b.doc.import(first).has_value());
    ASSERT_TRUE(b.text("t").insert(0, "Y").has_value());  // on top of a's first change
    b.doc.commit();
    VersionVector b_had = b.doc.oplog_vv();
    // b's "X" is op 0 and its "Y" is op 1. Setting b's own count to 1 makes the export start at
    // "Y" and leaves out the "X" it depends on.
    b_had.set(b.doc.peer_id(), 1);
    const ByteVec b_more = updates_of(b.doc, b_had);

    // b's second change arrives before its first: it waits, and is not passed on.
    ASSERT_TRUE(hub.doc.import(b_more).has_value());
    const VersionVector hub_had = hub.doc.oplog_vv();
    // The blob was accepted but its change is waiting, so the hub's version still counts no op of
    // b. An export that included it would send the reader something the hub does not hold itself.
    EXPECT_EQ(hub_had.get(b.doc.peer_id()), 0);
    ASSERT_TRUE(reader.doc.import(updates_of(hub.doc)).has_value());
    EXPECT_EQ(reader.text("t").to_string().value_or("?"), "hello");
    ASSERT_TRUE(hub.doc.import(a_more).has_value());
    // b's first change arrives last and releases the waiting one; the next export to the reader
    // then covers both of them and a's second change.
    ASSERT_TRUE(hub.doc.import(from_b).has_value());
    ASSERT_TRUE(reader.doc.import(updates_of(hub.doc, reader.doc.oplog_vv())).has_value());

    // a needs no more than b's ops, so the export starts from what a had. The merge made in a,
    // without the hub, is the reference for the other two.
    ASSERT_TRUE(a.doc.import(updates_of(b.doc, a_had)).has_value());
    const std::string merged = a.text("t").to_string().value_or("?");
    EXPECT_EQ(reader.doc.oplog_vv(), a.doc.oplog_vv());
    EXPECT_EQ(reader.text("t").to_string().value_or("?"), merged);
    EXPECT_EQ(hub.text("t").to_string().value_or("?"), merged);
    // 5 for "hello", 6 for " world" and 1 each for "X" and "Y" make 13, so nothing is lost or
    // doubled. The loop below also checks that concurrent typing did not split the words.
    EXPECT_EQ(ve_core::utf8::scalar_count(merged), 13u);
    for (const char* part : {"hello", " world", "X", "Y"}) EXPECT_NE(merged.find(part), std::string::npos) << part;
}

// Bytes whose change carries another Lamport than its deps give are held with the one
// the deps give; a hub passes on what it holds, not the bytes it got.
TEST(UpdatesBody, AHubPassesOnTheLamportItHoldsNotTheOneItReceived) {
    HandlerDoc a, hub, reader;
    ASSERT_TRUE(a.text("t").insert(0, "hi").has_value());
    a.doc.commit();
    const ByteVec original = updates_of(a.doc);
    ByteVec body;
    {
        // The probe document sits in its own block, so its history lock is released before the
        // imports further down.
        VeskDoc probe = VeskDoc::make();
        auto guard = probe.inner().oplog->lock();
        auto h = parse_header(original, true);
        ASSERT_TRUE(h.has_value());
        auto changes = decode_oplog(**guard, *h);
        ASSERT_TRUE(changes.has_value());
        ASSERT_EQ(changes->size(), 1u);
        (*changes)[0].lamport += 7;
        // The changes were decoded into the probe's arena, so they must be encoded against that
        // same arena. In an updates body the length comes before the block.
        const ByteVec block = encode_change_block(*changes, *(*guard)->arena());
        write_uleb128(body, block.size());
        body.insert(body.end(), block.begin(), block.end());
    }
    const ByteVec odd = blob_with(4, body);
    ASSERT_TRUE(hub.doc.import(odd).has_value());
    const ByteVec passed = updates_of(hub.doc);
    // The change has no dependencies, so its Lamport time follows from that alone and the 7 added
    // above must vanish. The exported bytes then equal those of the author.
    EXPECT_EQ(passed, original);
    ASSERT_TRUE(reader.doc.import(passed).has_value());
    EXPECT_EQ(updates_of(reader.doc), original);
    EXPECT_EQ(reader.text("t").to_string().value_or("?"), "hi");
}

// --- import, export, checkout ---

TEST(DocumentIo, SnapshotLoadsDirectlyAndAgainChangesNothing) {
    HandlerDoc src;
    build_project(src);
    const ByteVec snap = snapshot_of(src.doc);
    HandlerDoc dst;
    ASSERT_TRUE(dst.doc.import(snap).has_value());
    EXPECT_EQ(project_value(dst), project_value(src));
    EXPECT_EQ(dst.doc.oplog_vv(), src.doc.oplog_vv());
    // The loaded document, unchanged, writes the bytes it was loaded from.
    EXPECT_EQ(snapshot_of(dst.doc), snap);
    // A second save in a row must give the same bytes as well, which shows that saving does not
    // itself alter what the next save writes.
    EXPECT_EQ(snapshot_of(dst.doc), snap);
    auto again = dst.doc.import(snap);
    ASSERT_TRUE(again.has_value());
    // The blob brings nothing the document does not hold, so the import succeeds and reports no
    // new ranges.
    EXPECT_TRUE(again->success.empty());
    EXPECT_EQ(snapshot_of(dst.doc), snap);
}

// A clip with sample lists (short decimals, as a waveform or a curve is saved) and
// doubles of every other spelling, written through the handlers.
void build_samples(HandlerDoc& d) {
    MapHandler clip = d.map("clip");
    ASSERT_TRUE(clip.insert("volume", VeskValue(0.75)).has_value());
    ASSERT_TRUE(clip.insert("start", VeskValue(1.0 / 3.0)).has_value());
    auto wave = clip.insert_container("waveform", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(wave.has_value());
    VeskValueList samples;
    // The fixed seed gives the same samples on every run, so the size limit checked on the
    // snapshot cannot pass one day and fail the next.
    std::mt19937_64 rng(7);
    // Dividing by a million gives at most six decimals, the kind of number the compact spelling is
    // meant for.
    for (int i = 0; i < 300; ++i) samples.emplace_back(static_cast<double>(rng() % 1'000'000) / 1'000'000.0);
    // One call puts the 300 samples in as a single insertion, in contrast to the curve below,
    // which grows one value at a time.
    ASSERT_TRUE(wave->as<ListHandler>()->insert_many(0, std::move(samples)).has_value());
    // Typed one by one: each insert continues the op of the one before.
    ListHandler curve = d.list("curve");
    // Values that are easy to lose in a compact spelling: 0.1 + 0.2 needs 17 digits, -0.0 has a
    // sign, 5e-324 is the smallest positive double, and 2.0 must stay a double and not become an
    // integer.
    for (double x : {0.5, 0.25, 0.1 + 0.2, -0.0, 1e300, 12.5, 5e-324, 2.0}) {
        ASSERT_TRUE(curve.insert(*curve.len(), VeskValue(x)).has_value());
    }
    // A string at index 2 lands between 0.25 and the sum, so the list is no longer purely doubles
    // and a run of numbers has to end and start again around it.
    ASSERT_TRUE(curve.insert(2, str("marker")).has_value());
    d.doc.commit();
}

std::string samples_value(HandlerDoc& d) {
    return shown(d.map("clip").get_value()) + " " + shown(d.list("curve").get_value());
}

TEST(DocumentIo, SampleListsRoundTripThroughEveryImport) {
    HandlerDoc src;
    build_samples(src);
    const ByteVec snap = snapshot_of(src.doc);
    const ByteVec updates = updates_of(src.doc);
    // 300 samples held twice (history and state) in well under 9 bytes each.
    EXPECT_LT(snap.size(), 300u * 2 * 4);
    HandlerDoc loaded;
    ASSERT_TRUE(loaded.doc.import(snap).has_value());
    HandlerDoc checked;
    // The same bytes go through the import for untrusted data as well, which must reach the same
    // result as the ordinary one.
    ASSERT_TRUE(checked.doc.import_untrusted(snap).has_value());
    HandlerDoc replayed;
    ASSERT_TRUE(replayed.doc.import(updates).has_value());
    for (HandlerDoc* d : {&loaded, &checked, &replayed}) {
        EXPECT_EQ(samples_value(*d), samples_value(src));
        EXPECT_EQ(d->doc.oplog_vv(), src.doc.oplog_vv());
    }
    // Compares the values themselves and not just their printed text, which could hide a
    // difference in the last digits.
    const VeskValue wave = *src.map("clip").get_value();
    auto wave_back = loaded.map("clip").get_value();
    ASSERT_TRUE(wave_back.has_value());
    EXPECT_TRUE(*wave_back == wave);
    // The loaded document writes back the bytes it read.
    EXPECT_EQ(snapshot_of(loaded.doc), snap);
}

TEST(DocumentIo, TodaysFilesLoadAndAreWrittenBackInTheNewFormat) {
    // Written by the writer before sample runs and table schema 1.
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "import";
    auto read_file = [&](const char* name) {
        // A file that cannot be opened gives an empty vector and no error here, so the size check
        // below is what reports missing test data.
        std::ifstream in(dir / name, std::ios::binary);
        return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const ByteVec old_snapshot = read_file("small_snapshot.bin");
    const ByteVec old_updates = read_file("all_updates.bin");
    ASSERT_GT(old_snapshot.size(), kExportHeaderLen + 9u);
    auto value = [](HandlerDoc& d) {
        return shown(d.map("m").get_value()) + shown(d.list("l").get_value()) + shown(d.text("t").get_value()) +
               shown(d.movable("ml").get_value());
    };
    HandlerDoc from_snapshot;
    ASSERT_TRUE(from_snapshot.doc.import_untrusted(old_snapshot).has_value());
    HandlerDoc from_updates;
    ASSERT_TRUE(from_updates.doc.import(old_updates).has_value());
    EXPECT_EQ(value(from_snapshot), value(from_updates));
    // The expected content is spelled out because two imports that misread the old files in the
    // same way would still agree with each other.
    EXPECT_EQ(value(from_snapshot), "Map({\"k\": I64(1)})List([I64(2)])String(\"hlo\")List([I64(4), I64(3)])");
    // The export writes today's format whatever the document was loaded from; the rewritten blob
    // must carry the same value and version.
    const ByteVec rewritten = snapshot_of(from_snapshot.doc);
    HandlerDoc again;
    ASSERT_TRUE(again.doc.import(rewritten).has_value());
    EXPECT_EQ(value(again), value(from_snapshot));
    EXPECT_EQ(again.doc.oplog_vv(), from_snapshot.doc.oplog_vv());
}

TEST(DocumentIo, UpdatesAndSnapshotGiveEqualHistories) {
    HandlerDoc src;
    build_project(src, 5);
    HandlerDoc a, b;
    ASSERT_TRUE(a.doc.import(updates_of(src.doc)).has_value());
    ASSERT_TRUE(b.doc.import(snapshot_of(src.doc)).has_value());
    EXPECT_EQ(a.doc.oplog_vv(), b.doc.oplog_vv());
    EXPECT_EQ(project_value(a), project_value(b));
    // Equal bytes are a stricter test than equal values: the history has to be cut and ordered
    // alike whether it came as updates or inside a snapshot.
    EXPECT_EQ(updates_of(a.doc), updates_of(b.doc));
}

TEST(DocumentIo, MissingDependenciesWaitAndApplyWhenTheyArrive) {
    HandlerDoc src;
    MapHandler m = src.map("m");
    ASSERT_TRUE(m.insert("a", VeskValue(1)).has_value());
    src.doc.commit();
    // Marks the version between the two edits, so the second blob holds the second change alone
    // and depends on the first.
    const VersionVector first = src.doc.oplog_vv();
    const ByteVec one = updates_of(src.doc);
    ASSERT_TRUE(m.insert("b", VeskValue(2)).has_value());
    src.doc.commit();
    const ByteVec two = updates_of(src.doc, first);
    HandlerDoc dst;
    auto r = dst.doc.import(two);
    ASSERT_TRUE(r.has_value());
    // An import with unmet dependencies counts as a success; the status lists what is waiting, and
    // a caller has to look there to notice it.
    EXPECT_TRUE(r->pending.has_value());
    // Nothing imports the second blob again: the arrival of the first one has to bring in the
    // waiting change too.
    ASSERT_TRUE(dst.doc.import(one).has_value());
    EXPECT_EQ(shown(dst.map("m").get_value()), shown(m.get_value()));
}

// Ops on what an earlier change created (a child map, tree nodes and their meta maps)
// are taken when that change comes first, in the same blob, or only later: a change
// that waited for it enters with the import that brings it.
TEST(DocumentIo, OpsOnWhatAnEarlierChangeCreatedAreTakenInEveryArrivalOrder) {
    HandlerDoc src;
    TreeHandler tree = root_handler<TreeHandler>(src.doc, "tree", ContainerType::Tree);
    auto parent = tree.create(TreeParent::root(), 0);
    ASSERT_TRUE(parent.has_value());
    auto node = tree.create(TreeParent::root(), 1);
    ASSERT_TRUE(node.has_value());
    auto child = src.map("m").insert_container("child", MapHandler::new_detached_state().to_handler());
    ASSERT_TRUE(child.has_value());
    src.doc.commit();
    // The commit before this line closes the change that creates the nodes and the child map; what
    // follows goes into a second change that refers to them.
    const VersionVector first = src.doc.oplog_vv();
    const ByteVec one = updates_of(src.doc);
    ASSERT_TRUE(tree.mov(*node, TreeParent::node(*parent), 0).has_value());
    ASSERT_TRUE(tree.node_meta(*node)->insert("title", VeskValue::string("cut")).has_value());
    ASSERT_TRUE(child->as<MapHandler>()->insert("k", VeskValue(1)).has_value());
    // The node was moved under this parent just before, so deleting the parent takes the node and
    // its meta map along. The later changes thus refer to containers that are no longer alive.
    ASSERT_TRUE(tree.delete_node(*parent).has_value());
    src.doc.commit();
    const ByteVec two = updates_of(src.doc, first);
    const ByteVec all = updates_of(src.doc);
    // One blob with both changes, the two in order, and the two reversed. In the last case the
    // change with the ops comes before the one that creates their targets.
    const std::vector<std::vector<const ByteVec*>> orders = {{&all}, {&one, &two}, {&two, &one}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.size() == 1 ? "one blob" : order.front() == &one ? "in order" : "reversed");
        HandlerDoc dst;
        for (const ByteVec* blob : order) {
            auto r = dst.doc.import(*blob);
            ASSERT_TRUE(r.has_value()) << r.error().display();
        }
        EXPECT_EQ(dst.doc.oplog_vv(), src.doc.oplog_vv());
        EXPECT_EQ(shown(dst.map("m").get_value()), shown(src.map("m").get_value()));
        EXPECT_EQ(shown(root_handler<TreeHandler>(dst.doc, "tree", ContainerType::Tree).get_value()),
                  shown(tree.get_value()));
    }
}

TEST(DocumentIo, ExportAndImportCommitPendingEditsFirst) {
    HandlerDoc d;
    // No commit follows on purpose. The export has to commit the edit itself, or the other
    // document would load without it.
    ASSERT_TRUE(d.map("m").insert("k", VeskValue(5)).has_value());
    HandlerDoc other;
    ASSERT_TRUE(other.doc.import(d.doc.export_(ExportMode::snapshot()).value()).has_value());
    EXPECT_EQ(shown(other.map("m").get_value()), shown(d.map("m").get_value()));
    ASSERT_TRUE(other.map("n").insert("j", VeskValue(1)).has_value());
    // The blob holds no blocks, so the one effect to see is the commit of the pending edit made
    // before it.
    ASSERT_TRUE(other.doc.import(blob_with(4, {})).has_value());
    // The single map insert is one op, so the document's own count is 1 once it is committed.
    EXPECT_EQ(other.doc.oplog_vv().get(other.doc.peer_id()), 1);
}

TEST(Checkout, AttachedCheckoutToLatestChangesNothingAndTheLockIsRequired) {
    HandlerDoc d;
    ASSERT_TRUE(d.map("m").insert("k", VeskValue(5)).has_value());
    d.doc.commit();
    const ByteVec before = snapshot_of(d.doc);
    // Called without the transaction lock, this must fail before it detaches the document or moves
    // the state.
    auto r = checkout_without_emitting(d.doc.inner(), Frontiers(ID{d.doc.peer_id(), 0}), false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), VeskError::transaction_error("checkout requires the transaction mutex to be held").display());
    EXPECT_FALSE(d.doc.inner().detached.load());
    {
        // The commit result keeps the transaction lock until the end of this block, which the
        // checkout calls inside rely on.
        CommitResult held = commit_internal(d.doc.inner(), CommitSettings{}, true);
        EXPECT_TRUE(d.doc.checkout_to_latest().has_value());
        EXPECT_FALSE(d.doc.inner().detached.load());
        // The history holds op 0 alone, so op 1 names a version that does not exist. With the lock
        // held, that is the error reported.
        auto next = checkout_without_emitting(d.doc.inner(), Frontiers(ID{d.doc.peer_id(), 1}), false);
        ASSERT_FALSE(next.has_value());
        EXPECT_EQ(next.error().kind(), VeskError::Kind::FrontiersNotFound);
    }
    EXPECT_EQ(snapshot_of(d.doc), before);
}

// The latest version in the history, which can be ahead of what the state shows while a document
// is detached.
Frontiers history_frontiers(VeskDoc& doc) {
    auto guard = doc.inner().oplog->lock();
    return (*guard)->frontiers();
}

// The version the state stands at, read from the state itself and not from the history.
Frontiers shown_frontiers(VeskDoc& doc) { return doc.inner().state->lock()->frontiers; }

TEST(Checkout, CheckoutIfNeededPutsTheStateBackWhereTheWriterFoundIt) {
    HandlerDoc d;
    MapHandler m = d.map("m");
    ASSERT_TRUE(m.insert("a", VeskValue(1)).has_value());
    d.doc.commit();
    // Each commit is followed by a reading of the version, which gives the older and the latest
    // point the test moves between.
    const Frontiers first = history_frontiers(d.doc);
    ASSERT_TRUE(m.insert("b", VeskValue(2)).has_value());
    d.doc.commit();
    const Frontiers latest = history_frontiers(d.doc);
    const std::string full = shown(m.get_value());
    {
        CommitResult held = commit_internal(d.doc.inner(), CommitSettings{}, true);
        // As a writer leaves it: moved to an older version and detached.
        ASSERT_TRUE(checkout_without_emitting(d.doc.inner(), first, false).has_value());
        ASSERT_TRUE(d.doc.inner().detached.load());
        // The state moves forward to the latest version, and the last argument asks for the
        // document to be attached again as well.
        ASSERT_TRUE(checkout_if_needed(d.doc.inner(), latest, true).has_value());
        EXPECT_FALSE(d.doc.inner().detached.load());
        EXPECT_EQ(shown_frontiers(d.doc), latest);
        // Already there: nothing moves, and without the flag the mark stays.
        d.doc.inner().detached.store(true);
        ASSERT_TRUE(checkout_if_needed(d.doc.inner(), latest, false).has_value());
        EXPECT_TRUE(d.doc.inner().detached.load());
        // The mark was set by hand for the check above, so it is cleared by hand before the next
        // step.
        d.doc.inner().detached.store(false);
        // Op 9 is not in the history, so the target cannot be reached and the call reports it as
        // an encode error, not as a document error.
        auto missing = checkout_if_needed(d.doc.inner(), Frontiers(ID{d.doc.peer_id(), 9}), true);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().kind(), VeskEncodeError::Kind::FrontiersNotFound);
    }
    EXPECT_EQ(shown(m.get_value()), full);
}

TEST(Checkout, ImportIntoADetachedDocumentWaitsForCheckoutToLatest) {
    HandlerDoc src;
    MapHandler m = src.map("m");
    ASSERT_TRUE(m.insert("a", VeskValue(1)).has_value());
    src.doc.commit();
    const VersionVector v1 = src.doc.oplog_vv();
    HandlerDoc dst;
    ASSERT_TRUE(dst.doc.import(updates_of(src.doc)).has_value());
    ASSERT_TRUE(m.insert("b", VeskValue(2)).has_value());
    src.doc.commit();
    int events = 0;
    Subscription sub = dst.doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
    // Setting the mark directly leaves the state at the version it already shows, which is enough
    // to make the next import stop at the history.
    dst.doc.inner().detached.store(true);
    ASSERT_TRUE(dst.doc.import(updates_of(src.doc, v1)).has_value());
    // The blob was imported, but neither the state nor the subscriber has heard of it: "b" is in
    // the history alone until the checkout.
    EXPECT_EQ(events, 0);
    EXPECT_EQ(shown(dst.map("m").get_value()), "Map({\"a\": I64(1)})");
    {
        CommitResult held = commit_internal(dst.doc.inner(), CommitSettings{}, true);
        // Moving to the latest version applies what waited in the history, sends its events and
        // attaches the document again. The lock from the line above has to be held for it.
        ASSERT_TRUE(dst.doc.checkout_to_latest().has_value());
    }
    EXPECT_GT(events, 0);
    EXPECT_FALSE(dst.doc.inner().detached.load());
    EXPECT_EQ(shown(dst.map("m").get_value()), shown(m.get_value()));
}

// --- failed imports ---

TEST(FailedImport, BadBlobsChangeNothingInBlankAndPopulatedDocuments) {
    HandlerDoc src;
    build_project(src, 3);
    const ByteVec snap = snapshot_of(src.doc);
    const ByteVec upd = updates_of(src.doc);
    // Each of the two blobs gives three cuts, one flipped bit and one wrong checksum, ten bad
    // blobs in total, and each of them is tried on a blank and on a filled document.
    std::vector<ByteVec> bad;
    for (const ByteVec& b : {snap, upd}) {
        // Cuts off the last byte, then half the blob, then everything past byte 30, which leaves 8
        // bytes of body after the header.
        for (std::size_t cut : {b.size() - 1, b.size() / 2, std::size_t{30}}) {
            ByteVec t(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut));
            // Sealing again makes the checksum fit the damaged bytes, so the import gets past that
            // check and the body decoder has to find the damage.
            seal_header(t);
            bad.push_back(t);
        }
        ByteVec flipped = b;
        flipped[b.size() / 2] ^= 0x40;
        seal_header(flipped);
        bad.push_back(flipped);
        ByteVec wrong_sum = b;
        // Byte 17 lies in the checksum itself, so here the body is intact and just the stored sum
        // is wrong.
        wrong_sum[17] ^= 1;
        bad.push_back(wrong_sum);
    }
    for (bool populated : {false, true}) {
        for (const ByteVec& blob : bad) {
            HandlerDoc d;
            if (populated) {
                ASSERT_TRUE(d.map("own").insert("k", VeskValue(1)).has_value());
                d.doc.commit();
            }
            // Taken before subscribing, so the events counted afterwards can come from the import
            // alone.
            const ByteVec before = snapshot_of(d.doc);
            int events = 0;
            Subscription sub = d.doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
            auto r = d.doc.import(blob);
            if (r.has_value()) continue;  // a flip may land where it changes nothing decodable
            EXPECT_EQ(snapshot_of(d.doc), before);
            EXPECT_EQ(events, 0);
            // A refused import must not leave a lock or a half-open transaction behind, so the
            // document has to take an edit and a save straight after.
            ASSERT_TRUE(d.map("own").insert("after", VeskValue(2)).has_value());
            EXPECT_TRUE(d.doc.export_(ExportMode::snapshot()).has_value());
        }
    }
}

// --- convergence ---

TEST(Convergence, PeersExchangingShuffledUpdatesConverge) {
    for (int peers : {2, 3}) {
        // The seed depends on the number of peers alone, so a failing run can be repeated exactly.
        std::mt19937 rng(7 + peers);
        std::vector<std::unique_ptr<HandlerDoc>> docs;
        for (int i = 0; i < peers; ++i) docs.push_back(std::make_unique<HandlerDoc>());
        std::vector<ByteVec> blobs;
        for (int round = 0; round < 6; ++round) {
            for (auto& d : docs) {
                // Read before the round's edits, so the blob made at the end of the round holds
                // that round's ops and no earlier ones.
                const VersionVector before = d->doc.oplog_vv();
                MapHandler m = d->map("m");
                ListHandler l = d->list("l");
                MovableListHandler ml = d->movable("ml");
                TextHandler t = d->text("t");
                for (int k = 0; k < 5; ++k) {
                    // The results are dropped on purpose: an edit that is refused simply adds
                    // nothing, and what counts is that the peers agree in the end.
                    switch (rng() % 6) {
                        case 0: (void)m.insert(std::string(1, static_cast<char>('a' + rng() % 4)), VeskValue(std::int64_t(rng() % 100))); break;
                        case 1: (void)m.delete_(std::string(1, static_cast<char>('a' + rng() % 4))); break;
                        case 2: (void)l.insert(rng() % (*l.len() + 1), VeskValue(std::int64_t(k))); break;
                        // The length is tested first because taking a remainder by zero is
                        // undefined.
                        case 3: if (*l.len() > 0) (void)l.delete_(rng() % *l.len(), 1); break;
                        case 4: {
                            const std::uint64_t n = *ml.len();
                            // A chain of chances: move, else set, else delete, else insert. An
                            // empty list falls through to the insertion, so it can start to grow.
                            if (n > 1 && rng() % 2) (void)ml.mov(rng() % n, rng() % n);
                            else if (n > 0 && rng() % 2) (void)ml.set(rng() % n, VeskValue(std::int64_t(k)));
                            else if (n > 0 && rng() % 3 == 0) (void)ml.delete_(rng() % n, 1);
                            else (void)ml.insert(rng() % (n + 1), VeskValue(std::int64_t(k)));
                            break;
                        }
                        default: {
                            auto s = t.to_string();
                            // Positions count characters, not bytes: "é" takes two bytes but one
                            // position, so the byte length could point past the end.
                            const std::uint64_t n = s.has_value() ? ve_core::utf8::scalar_count(*s) : 0;
                            if (n > 2 && rng() % 3 == 0) (void)t.delete_(rng() % (n - 1), 1);
                            else (void)t.insert(rng() % (n + 1), rng() % 2 ? "é" : "xy");
                        }
                    }
                }
                d->doc.commit();
                // The peers exchange nothing during the rounds, so the edits of different peers
                // are all concurrent when they meet below.
                blobs.push_back(updates_of(d->doc, before));
            }
        }
        // Every document receives every blob (duplicates included) in its own order.
        std::vector<ByteVec> all = blobs;
        // The first three blobs are added a second time, and each document also receives its own
        // blobs back, so known ops have to be skipped without harm.
        all.insert(all.end(), blobs.begin(), blobs.begin() + 3);
        for (auto& d : docs) {
            // Shuffling puts later rounds of a peer before its earlier ones, so many changes have
            // to wait inside the document until their predecessors come.
            std::shuffle(all.begin(), all.end(), rng);
            for (const ByteVec& b : all) ASSERT_TRUE(d->doc.import(b).has_value());
        }
        for (int i = 1; i < peers; ++i) {
            EXPECT_EQ(docs[i]->doc.oplog_vv(), docs[0]->doc.oplog_vv());
            for (const char* name : {"m"}) EXPECT_EQ(shown(docs[i]->map(name).get_value()), shown(docs[0]->map(name).get_value()));
            EXPECT_EQ(shown(docs[i]->list("l").get_value()), shown(docs[0]->list("l").get_value()));
            EXPECT_EQ(shown(docs[i]->movable("ml").get_value()), shown(docs[0]->movable("ml").get_value()));
            EXPECT_EQ(*docs[i]->text("t").to_string(), *docs[0]->text("t").to_string());
        }
        // Fresh documents fed the same blobs in the same order write equal snapshots.
        HandlerDoc x, y;
        // The unshuffled list is used here, so both documents see one and the same order and even
        // the bytes of their snapshots must agree.
        for (const ByteVec& b : blobs) {
            ASSERT_TRUE(x.doc.import(b).has_value());
            ASSERT_TRUE(y.doc.import(b).has_value());
        }
        EXPECT_EQ(snapshot_of(x.doc), snapshot_of(y.doc));
    }
}


TEST(WorkingDocument, OneMapWriteChangesOnlyThatRecordAndTheHistory) {
    HandlerDoc src;
    build_project(src, 50);
    // Serves as both the source of the document and the baseline for the record comparison below.
    const ByteVec loaded_from = snapshot_of(src.doc);
    HandlerDoc d;
    ASSERT_TRUE(d.doc.import(loaded_from).has_value());
    MapHandler project = d.map("project");
    auto settings = doc_api::map_get(project, "settings");
    ASSERT_EQ(settings->discriminant, 1);
    // There is no explicit commit; the snapshot export below commits the edit before it writes.
    ASSERT_TRUE(settings->container->as<MapHandler>()->insert("fps", VeskValue(25.0)).has_value());
    const ByteVec edited = snapshot_of(d.doc);
    const auto before = state_records(loaded_from);
    const auto after = state_records(edited);
    // The edit changes a value that is already there, so the table must gain and lose no record.
    // That also makes the lookup by key below valid.
    ASSERT_EQ(before.size(), after.size());
    std::vector<ByteVec> changed;
    for (const auto& [key, value] : after) {
        if (before.at(key) != value) changed.push_back(key);
    }
    const ByteVec settings_key = container_id_to_bytes(settings->container->id());
    const ByteVec fr{'f', 'r'};
    for (const ByteVec& k : changed) EXPECT_TRUE(k == settings_key || k == fr);
    // The loop above would pass with no changed record at all, so this makes sure that the edit
    // did reach the table.
    EXPECT_NE(std::find(changed.begin(), changed.end(), settings_key), changed.end());
}

// Reads decode a loaded record but keep it stored: a save after them re-encodes only
// what an edit changed (a large clip list read to find one clip stays as loaded).
TEST(WorkingDocument, ReadsLeaveLoadedRecordsStoredForTheNextSave) {
    HandlerDoc src;
    build_project(src, 50);
    const ByteVec loaded_from = snapshot_of(src.doc);
    HandlerDoc d;
    ASSERT_TRUE(d.doc.import(loaded_from).has_value());
    // Counts the records that would have to be encoded again. The state is locked inside the
    // lambda, so the lock is free again when the handlers read or edit.
    auto records_to_write = [&] {
        auto state = d.doc.inner().state->lock();
        return state->store().inner().encode_all();
    };
    MapHandler project = d.map("project");
    auto clips = doc_api::map_get(project, "clips");
    ASSERT_TRUE(clips.has_value() && clips->container.has_value());
    const MovableListHandler list = *clips->container->as<MovableListHandler>();
    ASSERT_EQ(doc_api::movable_list_len(list), std::uint64_t{50});
    auto clip = doc_api::movable_list_get(list, 7);
    ASSERT_TRUE(clip.has_value() && clip->container.has_value());
    MapHandler clip_map = *clip->container->as<MapHandler>();
    // Number 7 marks a plain value, as opposed to a child container such as the clip itself.
    EXPECT_EQ(doc_api::map_get(clip_map, "start")->discriminant, 7);
    auto tracks = doc_api::map_get(project, "tracks");
    ASSERT_TRUE(tracks.has_value() && tracks->container.has_value());
    EXPECT_EQ(*tracks->container->as<ListHandler>()->len(), 3u);
    EXPECT_TRUE(tracks->container->as<ListHandler>()->get(1).has_value());
    auto caption = doc_api::map_get(project, "caption");
    ASSERT_TRUE(caption.has_value() && caption->container.has_value());
    EXPECT_EQ(doc_api::text_to_string(*caption->container->as<TextHandler>()), "Hello wörld");
    // The project map, the clip list, one clip, the tracks and the caption have all been read by
    // now, and still nothing needs encoding.
    EXPECT_EQ(records_to_write(), 0u);
    EXPECT_EQ(snapshot_of(d.doc), loaded_from);

    ASSERT_TRUE(clip_map.insert("start", VeskValue(std::int64_t{5})).has_value());
    d.doc.commit();
    // The one record is the edited clip's own map; the list that holds the clip just names it and
    // stays as loaded.
    EXPECT_EQ(records_to_write(), 1u);
    // What was kept stored is what a full re-encode writes.
    HandlerDoc again;
    ASSERT_TRUE(again.doc.import(snapshot_of(d.doc)).has_value());
    EXPECT_EQ(project_value(again), project_value(d));
    EXPECT_EQ(state_records(snapshot_of(d.doc)).size(), state_records(loaded_from).size());
}

TEST(WorkingDocument, RootNamesUpToSevenBytesAreInline) {
    // "project" has seven bytes and "projects" has eight, so the pair sits on the two sides of the
    // limit.
    EXPECT_TRUE(doc_api::new_root("project", ContainerType::Map).name().is_inline());
    EXPECT_FALSE(doc_api::new_root("projects", ContainerType::Map).name().is_inline());
}

TEST(WorkingDocument, AMalformedRecordFailsOnlyItsOwnReads) {
    HandlerDoc src;
    MovableListHandler clips = src.movable("clips");
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(clips.insert(k, VeskValue(std::int64_t{k})).has_value());
    ASSERT_TRUE(src.map("other").insert("k", VeskValue(1)).has_value());
    src.doc.commit();
    // State records are stored under the bytes of the container's id, so this key picks out the
    // movable list and leaves the map next to it alone.
    const ByteVec key = container_id_to_bytes(ContainerID::root(InternalString("clips"), ContainerType::MovableList));
    const ByteVec bad = with_state_records(snapshot_of(src.doc), [&](MemKvStore& kv) {
        auto rec = kv.get(key);
        ASSERT_TRUE(rec.has_value() && rec->has_value());
        ByteVec broken((*rec)->span().begin(), (*rec)->span().end());
        // Drops the last three bytes, which leaves a record that starts well and ends too early.
        broken.resize(broken.size() - 3);
        kv.set(key, SharedBytes(broken));
    });
    HandlerDoc d;
    // The import succeeds because the record is not decoded at load; the damage shows when the
    // list is first read.
    ASSERT_TRUE(d.doc.import(bad).has_value());
    EXPECT_FALSE(doc_api::movable_list_get(d.movable("clips"), 0).has_value());
    EXPECT_EQ(shown(d.map("other").get_value()), "Map({\"k\": I64(1)})");
    ASSERT_TRUE(d.map("other").insert("j", VeskValue(2)).has_value());
    // Saving must work even though one record cannot be decoded, or a single bad list would keep
    // the whole document from being saved.
    EXPECT_TRUE(d.doc.export_(ExportMode::snapshot()).has_value());
}

// The history table of a snapshot blob as key → value.
std::map<ByteVec, ByteVec> history_records(const ByteVec& blob) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
    EXPECT_TRUE(sections.has_value());
    MemKvStore kv(4096, CompressionType::LZ4, false);
    EXPECT_TRUE(kv.import_all(sections->oplog_bytes).has_value());
    std::map<ByteVec, ByteVec> out;
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    while (true) {
        auto step = (*scan)->next();
        // An error in the scan ends the loop like the normal end does, so a damaged table gives a
        // shorter map and a lookup with at() then throws.
        if (!step.has_value() || !step->has_value()) break;
        out[(*step)->first.to_vec()] = (*step)->second.to_vec();
    }
    return out;
}

// Two peers' edits of one document: the first writes the caption and the name, the
// second (having taken them in) the frame rate.
void two_peer_edits(HandlerDoc& first, HandlerDoc& second) {
    ASSERT_TRUE(first.text("caption").insert(0, "Hello").has_value());
    ASSERT_TRUE(first.map("project").insert("name", str("Demo")).has_value());
    first.doc.commit();
    // The second peer takes in the first one's change before it edits, so its own change comes
    // after it and alone forms the latest version. The tests below rely on this: the first peer's
    // block is not needed at load.
    ASSERT_TRUE(second.doc.import(updates_of(first.doc)).has_value());
    ASSERT_TRUE(second.map("project").insert("fps", VeskValue(30.0)).has_value());
    second.doc.commit();
}

// The snapshot `good` with its history records changed by `change` and its checksum
// made valid again; empty when a step fails.
ByteVec with_history_change(const ByteVec& good, const std::function<void(MemKvStore&)>& change) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(good).subspan(22)));
    EXPECT_TRUE(sections.has_value());
    if (!sections.has_value()) return {};
    MemKvStore kv(4096, CompressionType::LZ4, false);
    EXPECT_TRUE(kv.import_all(sections->oplog_bytes).has_value());
    // The callback may end early on a failed ASSERT; the snapshot is then still written, with
    // whatever changes were made up to that point.
    change(kv);
    sections->oplog_bytes = *kv.export_all();
    ByteVec out;
    // The sections are appended behind the header in the same buffer, and the checksum is computed
    // last because it covers them.
    begin_header(out, EncodeMode::FastSnapshot);
    if (!write_snapshot_sections(*sections, out).has_value()) {
        ADD_FAILURE() << "the changed sections do not write";
        return {};
    }
    seal_header(out);
    return out;
}

// History blocks are decoded when first needed, not at load: a block that passed the
// checksum but does not decode lets the document open, fails the first operation that
// reads it with an error, and is never lost from what the document saves.
TEST(WorkingDocument, AHistoryBlockThatDoesNotDecodeFailsWhenFirstRead) {
    HandlerDoc first;
    HandlerDoc second;
    two_peer_edits(first, second);
    const ByteVec good = snapshot_of(second.doc);

    // Damage the first peer's block (not the one the frontier names): its header
    // stays readable, its values are gone, the checksum is made valid again.
    const ByteVec key = block_key(ID{first.doc.peer_id(), 0}).to_vec();
    // Kept outside the callback, so the saved history can later be compared with exactly these
    // bytes.
    ByteVec damaged;
    const ByteVec bad = with_history_change(good, [&](MemKvStore& kv) {
        auto stored = kv.get(key);
        ASSERT_TRUE(stored.has_value() && stored->has_value());
        // The block is taken apart and put together again with its values emptied. The other parts
        // stay, so the block can still be recognised and just fails when its ops are decoded.
        EncodedBlock block = *read_encoded_block((*stored)->span());
        const ByteVec no_values;
        block.values = no_values;
        damaged = write_encoded_block(block);
        kv.set(key, SharedBytes(damaged));
    });
    ASSERT_FALSE(bad.empty());

    HandlerDoc d;
    // The load takes the state from the state table and needs just the newest block of the
    // history, so the damage goes unnoticed here.
    ASSERT_TRUE(d.doc.import(bad).has_value());
    EXPECT_EQ(shown(d.map("project").get_value()), shown(second.map("project").get_value()));
    EXPECT_EQ(*doc_api::text_to_string(d.text("caption")), "Hello");
    // Unchanged, it saves the damaged block as it was loaded.
    EXPECT_EQ(history_records(snapshot_of(d.doc)).at(key), damaged);

    // Every export that must read the block says so, each time.
    for (int round = 0; round < 2; ++round) {
        // A full export has to decode the damaged block. It is asked twice because a failed first
        // attempt must not leave the block marked as read or missing.
        auto updates = d.doc.export_(ExportMode::all_updates());
        ASSERT_FALSE(updates.has_value()) << round;
        EXPECT_EQ(updates.error().kind(), VeskEncodeError::Kind::DecodeError) << updates.error().display();
    }
    // The document stays usable, and what it saves keeps the block as it was stored.
    ASSERT_TRUE(d.map("project").insert("fps", VeskValue(25.0)).has_value());
    d.doc.commit();
    const ByteVec saved = snapshot_of(d.doc);
    // The edit adds to the history around the damaged block, which is written back byte for byte
    // without being decoded.
    EXPECT_EQ(history_records(saved).at(key), damaged);
    HandlerDoc reopened;
    ASSERT_TRUE(reopened.doc.import(saved).has_value());
    EXPECT_EQ(shown(reopened.map("project").get_value()), shown(d.map("project").get_value()));
}

// Loading a history reads only the blocks of its latest version: a block stored out of
// place (here under the first peer's key, holding the second peer's changes) passed the
// checksum, lets the document open and read its state, and fails each operation that
// reaches it with an error that changes nothing.
TEST(WorkingDocument, AMisplacedHistoryBlockFailsTheOperationsThatReachIt) {
    HandlerDoc first;
    HandlerDoc second;
    two_peer_edits(first, second);
    const ByteVec good = snapshot_of(second.doc);
    // A third peer's edit that goes on from the first peer's last op.
    HandlerDoc third;
    // The third peer takes in the first peer's change and nothing of the second's, so its edit
    // depends directly on the block that is about to be replaced.
    ASSERT_TRUE(third.doc.import(updates_of(first.doc)).has_value());
    ASSERT_TRUE(third.text("caption").insert(5, "!").has_value());
    third.doc.commit();
    const ByteVec edit = updates_of(third.doc, first.doc.oplog_vv());

    const ByteVec bad = with_history_change(good, [&](MemKvStore& kv) {
        auto other = kv.get(block_key(ID{second.doc.peer_id(), 0}).span());
        ASSERT_TRUE(other.has_value() && other->has_value());
        // The block itself is well formed but describes other ops than its key promises, so the
        // mismatch is found when the key is looked up, not by the checksum.
        kv.set(block_key(ID{first.doc.peer_id(), 0}).to_vec(), **other);
    });
    ASSERT_FALSE(bad.empty());

    HandlerDoc d;
    ASSERT_TRUE(d.doc.import(bad).has_value());
    EXPECT_EQ(shown(d.map("project").get_value()), shown(second.map("project").get_value()));
    EXPECT_EQ(*doc_api::text_to_string(d.text("caption")), "Hello");
    const ByteVec before = snapshot_of(d.doc);
    for (int round = 0; round < 2; ++round) {
        // Placing the edit needs the first peer's last op, which leads to the misplaced block. The
        // import must then fail as a whole, and fail alike the second time.
        auto imported = d.doc.import(edit);
        ASSERT_FALSE(imported.has_value()) << round;
        EXPECT_EQ(imported.error().kind(), VeskError::Kind::DecodeDataCorruptionError) << imported.error().debug();
        EXPECT_EQ(snapshot_of(d.doc), before);
        auto updates = d.doc.export_(ExportMode::all_updates());
        ASSERT_FALSE(updates.has_value()) << round;
    }
    // The document stays usable; its own edits go on from the readable latest version.
    ASSERT_TRUE(d.map("project").insert("fps", VeskValue(25.0)).has_value());
    // The new edit follows the second peer's change, which is readable, so the commit has no need
    // of the misplaced block.
    d.doc.commit();
    HandlerDoc reopened;
    ASSERT_TRUE(reopened.doc.import(snapshot_of(d.doc)).has_value());
    EXPECT_EQ(shown(reopened.map("project").get_value()), shown(d.map("project").get_value()));
    // Undamaged, the same edit imports.
    HandlerDoc fine;
    ASSERT_TRUE(fine.doc.import(good).has_value());
    // The same blob works on the intact snapshot, which shows that the failures above came from
    // the stored history and not from the edit.
    ASSERT_TRUE(fine.doc.import(edit).has_value());
    EXPECT_EQ(*doc_api::text_to_string(fine.text("caption")), "Hello!");
}

// --- the project store's operations ---

TEST(DocApi, ReadsUsePublicNumbering) {
    HandlerDoc d;
    build_project(d, 2);
    MapHandler project = d.map("project");
    // The numbers seen here are 0 for a list, 1 for a map, 2 for a text, 4 for a movable list, 7
    // for a plain value and 8 for a key that is not there. Callers tell the kinds apart by them,
    // so they must not be renumbered.
    EXPECT_EQ(doc_api::map_get(project, "caption")->discriminant, 2);
    EXPECT_EQ(doc_api::map_get(project, "name")->discriminant, 7);
    EXPECT_EQ(doc_api::map_get(project, "missing")->discriminant, 8);
    EXPECT_EQ(doc_api::map_get(project, "tracks")->discriminant, 0);
    auto clips = doc_api::map_get(project, "clips");
    ASSERT_EQ(clips->discriminant, 4);
    MovableListHandler ml = *clips->container->as<MovableListHandler>();
    EXPECT_EQ(*doc_api::movable_list_len(ml), 2u);
    EXPECT_EQ(doc_api::movable_list_get(ml, 0)->discriminant, 1);
    TextHandler caption = *doc_api::map_get(project, "caption")->container->as<TextHandler>();
    const std::string before = *doc_api::text_to_string(caption);
    // Deleting zero characters is accepted and must leave the text as it was.
    EXPECT_TRUE(doc_api::text_delete(caption, 3, 0).has_value());
    EXPECT_EQ(*doc_api::text_to_string(caption), before);
    const ContainerID root = doc_api::new_root("project", ContainerType::Map);
    EXPECT_TRUE(root.is_root());
    EXPECT_EQ(doc_api::new_root("projects", ContainerType::Map).name(), InternalString("projects"));
}

TEST(DocApi, ReleasingTheLastHandleCopyCommitsPendingEdits) {
    // Declared outside the block, so the list of updates and the subscription are still there when
    // the document and its handles go away at its end.
    std::vector<ByteVec> updates;
    Subscription sub;
    {
        VeskDoc doc = doc_api::new_doc();
        doc.start_auto_commit();
        sub = doc.subscribe_local_update([&](const ByteVec& b) {
            updates.push_back(b);
            return true;
        });
        auto h = Handler::new_attached(doc_api::new_root("project", ContainerType::Map), doc.handle());
        ASSERT_TRUE(h.has_value());
        Handler first = doc_api::clone_handler(*h);
        Handler second = doc_api::clone_handler(*h);
        ASSERT_TRUE(first.as<MapHandler>()->insert("k", VeskValue(1)).has_value());
        { Handler gone = std::move(first); }
        // One copy of the handle is already gone here, but others remain, so the document has to
        // stay editable and must not commit yet.
        EXPECT_TRUE(second.as<MapHandler>()->insert("j", VeskValue(2)).has_value());
        EXPECT_TRUE(updates.empty());
    }
    // Both inserts arrive in a single update, sent when the block ended and the last handles were
    // released. No line in the test commits them.
    EXPECT_EQ(updates.size(), 1u);
}

// Three writers type at once and trade updates every round, each import concurrent
// with what its receiver typed meanwhile. Two readers take every round's updates in
// the same order: one keeps its import calculator from import to import, as documents
// do, the other drops it before each import, so each is computed from nothing. Both
// are told the same text deltas, which replay to their text after every import; all
// end with one text, holding every character typed that no deletion took.
TEST(ConcurrentImports, AKeptCalculatorTellsWhatAFreshOneTells) {
    std::array<HandlerDoc, 3> writers;
    // Each mirror applies the events of its document to a text of its own, so a wrong or missing
    // delta shows as a difference from the real text.
    std::array<EventMirror, 3> writer_mirrors;
    std::vector<Subscription> subs;
    for (std::size_t w = 0; w < writers.size(); ++w) {
        // The index is captured by value because the loop variable is gone by the time an event
        // arrives; the mirrors are captured by reference.
        subs.push_back(writers[w].doc.subscribe_root([&, w](const SubscriberEvent& e) { writer_mirrors[w].apply(e); }));
    }
    HandlerDoc kept;
    HandlerDoc fresh;
    EventMirror kept_mirror;
    EventMirror fresh_mirror;
    subs.push_back(kept.doc.subscribe_root([&](const SubscriberEvent& e) { kept_mirror.apply(e); }));
    subs.push_back(fresh.doc.subscribe_root([&](const SubscriberEvent& e) { fresh_mirror.apply(e); }));

    std::mt19937 rng(29);
    std::array<VersionVector, 3> sent;
    std::uint64_t typed = 0;
    std::uint64_t removed = 0;
    for (int round = 0; round < 60; ++round) {
        for (std::size_t w = 0; w < writers.size(); ++w) {
            TextHandler t = writers[w].text("t");
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t len = t.len_unicode().value_or(0);
                // With more than 6 characters and at most 3 to delete, len - n is at least 4, so
                // the remainder below is well defined and the deletion stays inside the text.
                if (len > 6 && rng() % 4 == 0) {
                    const std::uint64_t n = 1 + rng() % 3;
                    ASSERT_TRUE(t.delete_(rng() % (len - n), n).has_value());
                    removed += n;
                } else {
                    // The writers use separate letters: the first a to h, the second i to p, the
                    // third q to x. A character in the result therefore shows who typed it.
                    const std::string s(1 + rng() % 3, static_cast<char>('a' + w * 8 + rng() % 8));
                    ASSERT_TRUE(t.insert(rng() % (len + 1), s).has_value());
                    typed += s.size();
                }
            }
            writers[w].doc.commit();
        }
        std::array<ByteVec, 3> blobs;
        for (std::size_t w = 0; w < writers.size(); ++w) {
            // The three blobs are all made before the first import of the round, so each holds a
            // writer's own new typing on top of what it knew after the round before.
            blobs[w] = updates_of(writers[w].doc, sent[w]);
            sent[w] = writers[w].doc.oplog_vv();
        }
        for (std::size_t to = 0; to < writers.size(); ++to) {
            for (std::size_t from = 0; from < writers.size(); ++from) {
                if (from == to) continue;
                // The receiver has typed in this round without knowing the incoming blob, so the
                // import has to merge concurrent edits and not just append.
                ASSERT_TRUE(writers[to].doc.import(blobs[from]).has_value());
                EXPECT_EQ(writer_mirrors[to].text, writers[to].text("t").to_string().value_or("?")) << round;
            }
        }
        for (const ByteVec& blob : blobs) {
            ASSERT_TRUE(kept.doc.import(blob).has_value());
            *fresh.doc.inner().import_calculator = DiffCalculator(RetainMode::Reused);
            // The calculator was replaced just before, so this import starts without anything
            // remembered, while the other reader still has what it built up earlier.
            ASSERT_TRUE(fresh.doc.import(blob).has_value());
            EXPECT_EQ(kept_mirror.text, kept.text("t").to_string().value_or("?")) << round;
            EXPECT_EQ(fresh_mirror.text, fresh.text("t").to_string().value_or("?")) << round;
        }
    }
    // Equal end texts would not be enough: the two readers must have been told the same deltas,
    // step by step.
    EXPECT_EQ(kept_mirror.text_deltas, fresh_mirror.text_deltas);
    // There are 60 rounds of three imports for each reader, so more than 60 deltas shows that the
    // comparison above was not between two nearly empty lists.
    EXPECT_GT(kept_mirror.text_deltas.size(), 60u);
    const std::string text = kept.text("t").to_string().value_or("?");
    EXPECT_EQ(fresh.text("t").to_string().value_or("?"), text);
    for (HandlerDoc& w : writers) EXPECT_EQ(w.text("t").to_string().value_or("?"), text);
    EXPECT_LE(text.size(), typed);
    // Two writers can delete the same character in one round, and `removed` then counts it twice.
    // So the final length can be above typed - removed but not below it.
    EXPECT_GE(text.size(), typed - removed);
    EXPECT_GT(removed, 0u);
}

}  // namespace
}  // namespace vesk
