/*
 * Runs the two writers that store a project in a document and checks what ends up there. The diff
 * writer updates a document that may already hold a project, so its tests write, change the
 * project or the document, write again, then read the containers back or count the operations
 * recorded. The whole writer builds a new document, which is compared with fixed values and with
 * the diff writer's result. Reads go through a walk that flattens the document into a map from
 * path to printed value, or through handlers fetched by key and position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "doc_fixture.hpp"
#include "project_fixture.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_project/vesk_codec/layout.hpp"
#include "ve_project/vesk_codec/whole_writer.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace ve_project::vesk_codec {
namespace {

using testing::failure_of;
using testing::ok;
using testing::ProjectDoc;
using testing::rich_project;
using testing::walk;
using testing::element;
using testing::clip;

using Walk = std::map<std::string, std::string>;

// A document the diff writer has filled with `p`, committed.
struct Written : ProjectDoc {
    // The commit closes the first write, so a later count or pending check sees only what came
    // after it.
    explicit Written(const ve_core::Project& p) {
        ok(write_project(doc, p));
        doc.commit();
    }
    // Operations the next write of `p` records.
    std::int64_t ops_of_writing(const ve_core::Project& p) {
        // The result is how far this peer's counter moves between the two versions. The write is
        // real, not a dry run: a second call with an unchanged project measures against what the
        // first one stored.
        const auto before = committed();
        ok(write_project(doc, p));
        const auto after = committed();
        return after.get(doc.peer_id()) - before.get(doc.peer_id());
    }
    Walk shown() { return walk(root); }
};

// A project with no content still gets its empty lists, its empty caption language and "{}" for
// the overrides, so a reader finds these keys present.
TEST(DiffWriter, ANewProjectCreatesEveryContainerOfTheLayout) {
    const ve_core::Project p = ve_core::Project::make("P");
    Written d(p);
    const Walk w = d.shown();
    const Walk expected_keys = {
        {"/id", fmt::format("String(\"{}\")", p.id)},
        {"/name", "String(\"P\")"},
        {"/active_sequence_index", "I64(0)"},
        {"/media_pool", "map"},
        {"/sequences", "list of 1"},
        {"/sequences[0]/video_tracks", "list of 1"},
        {"/sequences[0]/video_tracks[0]/name", "String(\"V1\")"},
        {"/sequences[0]/video_tracks[0]/kind", "String(\"video\")"},
        {"/sequences[0]/audio_tracks", "list of 1"},
        {"/sequences[0]/audio_tracks[0]/name", "String(\"A1\")"},
        {"/sequences[0]/audio_tracks[0]/kind", "String(\"audio\")"},
        {"/sequences[0]/video_clips", "movable list of 0"},
        {"/sequences[0]/audio_clips", "movable list of 0"},
        {"/sequences[0]/text_clips", "movable list of 0"},
        {"/sequences[0]/markers", "list of 0"},
        {"/sequences[0]/groups", "list of 0"},
        {"/sequences[0]/caption_language", "String(\"\")"},
        {"/sequences[0]/caption_overrides", "String(\"{}\")"},
    };
    // A missing path compares as "absent", so it fails with its path shown and the loop goes on,
    // where a bare at() would throw.
    for (const auto& [path, value] : expected_keys) EXPECT_EQ(w.count(path) ? w.at(path) : "absent", value) << path;
    // '0' is the character right after '/', so a path below the pool would sort between these two
    // keys. Equal positions mean there is none.
    EXPECT_EQ(w.lower_bound("/media_pool/"), w.lower_bound("/media_pool0"));  // nothing inside the pool
}

// A write must compare before it sets: if it stored unchanged values again, each save would grow
// the history.
TEST(DiffWriter, WritingTheSameProjectAgainRecordsNothing) {
    const ve_core::Project p = rich_project();
    Written d(p);
    EXPECT_EQ(d.ops_of_writing(p), 0);
}

TEST(DiffWriter, AReversedClipKeepsItsNegativeSpeed) {
    Written d(rich_project());
    EXPECT_EQ(ok(get_f64(clip(d.root, key::video_clips, 1), key::speed)), -2.0);
}

// Removing the first of three clips makes the later ones shift down. The writer overwrites the
// records at positions 0 and 1 with the new contents and drops the surplus one, so a record's
// container id says nothing about which clip it holds.
TEST(DiffWriter, RecordsAreMatchedByPositionAndNeverMoved) {
    ve_core::Project p = rich_project();
    Written d(p);
    // Container ids are taken before the edit, to tell a record that was overwritten from one that
    // was deleted and created again.
    const auto first = clip(d.root, key::video_clips, 0).id();
    const auto second = clip(d.root, key::video_clips, 1).id();
    auto& s = p.sequences[0];
    // These ids are copies, because the erase below shifts other elements into the places they are
    // read from.
    const std::string second_id = s.video_clips[1].id;
    const std::string third_id = s.video_clips[2].id;
    const std::string marker2 = s.markers[1].id;
    const std::string marker3 = s.markers[2].id;
    // Erasing at the front is what tells matching by position from matching by clip id; erasing
    // the last clip would look the same either way.
    s.video_clips.erase(s.video_clips.begin());
    s.markers.erase(s.markers.begin());
    ok(write_project(d.doc, p));

    MapHandler seq = element(ok(get_sub_list(d.root, key::sequences)), 0);
    auto clips = *ok(map_get(seq, key::video_clips)).container->as<MovableListHandler>();
    EXPECT_EQ(ok(movable_list_len(clips, "mlist")), 2u);
    // The same element containers, now holding the former second and third clips.
    EXPECT_EQ(clip(d.root, key::video_clips, 0).id(), first);
    EXPECT_EQ(clip(d.root, key::video_clips, 1).id(), second);
    EXPECT_EQ(ok(get_string(clip(d.root, key::video_clips, 0), key::id)), second_id);
    EXPECT_EQ(ok(get_string(clip(d.root, key::video_clips, 1), key::id)), third_id);
    // The speed of -2.0 was stored at position 1 before the erase, so finding it at position 0
    // shows that fields besides the id were rewritten too.
    EXPECT_EQ(ok(get_f64(clip(d.root, key::video_clips, 0), key::speed)), -2.0);

    ListHandler markers = ok(get_sub_list(seq, key::markers));
    EXPECT_EQ(ok(list_len(markers, "list")), 2u);
    EXPECT_EQ(ok(get_string(element(markers, 0), key::id)), marker2);
    EXPECT_EQ(ok(get_string(element(markers, 1), key::id)), marker3);
    EXPECT_EQ(d.ops_of_writing(p), 0);
}

// An unset optional is stored as a missing key, not as an empty value, and a write deletes a key
// whose value has gone.
TEST(DiffWriter, OptionalKeysComeAndGoWithTheirValues) {
    ve_core::Project p = rich_project();
    Written d(p);
    MapHandler v2 = clip(d.root, key::video_clips, 1);
    EXPECT_TRUE(ok(get_sub_map_opt(v2, key::transition_out)).has_value());
    EXPECT_EQ(ok(map_get(v2, key::transition_in)).discriminant, held::absent);
    MapHandler t2 = clip(d.root, key::text_clips, 1);
    EXPECT_EQ(ok(map_get(t2, key::background_color)).discriminant, held::absent);
    MapHandler seq = element(ok(get_sub_list(d.root, key::sequences)), 0);
    ListHandler markers = ok(get_sub_list(seq, key::markers));
    EXPECT_EQ(ok(get_string(element(markers, 0), key::comment)), "check the cut");
    EXPECT_EQ(ok(map_get(element(markers, 1), key::comment)).discriminant, held::absent);

    auto& v1 = p.sequences[0].video_clips[0];
    const ve_core::Transition incoming = *v1.transition_in;
    v1.transition_in.reset();
    // The third clip stays in the project and still names this media, so the write also has to
    // accept a clip whose media is not in the pool.
    const std::string removed_media = p.sequences[0].video_clips[2].media_id;
    p.media_pool.erase(removed_media);
    ok(write_project(d.doc, p));
    MapHandler c1 = clip(d.root, key::video_clips, 0);
    EXPECT_EQ(ok(map_get(c1, key::transition_in)).discriminant, held::absent);
    MapHandler pool = ok(get_sub_map(d.root, key::media_pool));
    EXPECT_EQ(ok(map_keys(pool)).size(), 1u);
    EXPECT_EQ(ok(map_get(pool, removed_media)).discriminant, held::absent);

    // The key was deleted by the previous write, so this one has to create the transition map and
    // fill it again.
    v1.transition_in = incoming;
    ok(write_project(d.doc, p));
    MapHandler back = ok(get_sub_map(clip(d.root, key::video_clips, 0), key::transition_in));
    EXPECT_EQ(ok(get_string(back, key::transition_type)), "fade");
}

TEST(DiffWriter, ATextIsReplacedWholeOnlyWhenItChanges) {
    ve_core::Project p = rich_project();
    Written d(p);
    // The handler is fetched once and read after each write, so the test also requires that the
    // text container stays the same and only its content changes.
    TextHandler text = *ok(map_get(clip(d.root, key::text_clips, 0), key::text)).container->as<TextHandler>();
    EXPECT_EQ(ok(text_to_string(text)), "Héllo");
    p.sequences[0].text_clips[0].text = "Héllo!";
    // Five scalar values deleted, six inserted.
    EXPECT_EQ(d.ops_of_writing(p), 11);
    EXPECT_EQ(ok(text_to_string(text)), "Héllo!");
    EXPECT_EQ(d.ops_of_writing(p), 0);
    p.sequences[0].text_clips[0].text = "";
    // An empty text deletes the six scalar values of "Héllo!" and inserts nothing; the container
    // stays.
    EXPECT_EQ(d.ops_of_writing(p), 6);
    EXPECT_EQ(ok(text_to_string(text)), "");
}

// Peaks are compared one position at a time. Replacing one costs two operations, a delete and an
// insert, while a peak cut from the end or appended costs one.
TEST(DiffWriter, AChangedPeakIsReplacedAloneAndAShorterWaveformLosesItsEnd) {
    ve_core::Project p = rich_project();
    Written d(p);
    auto& wave = p.sequences[0].audio_clips[0].waveform;
    wave[2] = 0.75f;
    EXPECT_EQ(d.ops_of_writing(p), 2);
    wave.resize(2);
    // Two deletes: the waveform had four peaks and keeps the first two.
    EXPECT_EQ(d.ops_of_writing(p), 2);
    const Walk w = d.shown();
    EXPECT_EQ(w.at("/sequences[0]/audio_clips[0]/waveform"), "list of 2");
    EXPECT_EQ(w.at("/sequences[0]/audio_clips[0]/waveform[1]"), "Double(0.5)");
    wave = {0.5f, 0.5f, 0.5f};
    // First replaced, second kept, third appended.
    EXPECT_EQ(d.ops_of_writing(p), 3);
}

TEST(DiffWriter, ParametersKeepTheirKind) {
    ve_core::Project p = rich_project();
    Written d(p);
    auto& params = p.sequences[0].video_clips[0].effects[0].params;
    // Setting a map key is a single operation, unlike replacing a list element. The walk below
    // must show Double(3.0), so a whole number held as a double is not stored as an integer.
    params["passes"] = 3.0;
    EXPECT_EQ(d.ops_of_writing(p), 1);
    EXPECT_EQ(d.ops_of_writing(p), 0);
    params["radius"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(d.ops_of_writing(p), 1);
    // NaN is not equal to itself, so the comparison finds a change each time and an unchanged
    // project still records one operation here.
    EXPECT_EQ(d.ops_of_writing(p), 1);
    params.erase("radius");
    EXPECT_EQ(d.ops_of_writing(p), 1);
    const Walk w = d.shown();
    const std::string at = "/sequences[0]/video_clips[0]/effects[0]/params";
    EXPECT_EQ(w.at(at + "/passes"), "Double(3.0)");
    EXPECT_EQ(w.count(at + "/radius"), 0u);
}

// The filter key exists only beside the kind "custom". Changing the kind must delete it, or the
// old filter text would stay next to "blur".
TEST(DiffWriter, ACustomEffectKeepsItsFilterOnlyWhileCustom) {
    ve_core::Project p = rich_project();
    Written d(p);
    const std::string at = "/sequences[0]/video_clips[0]/effects[1]/effect_type";
    Walk w = d.shown();
    EXPECT_EQ(w.at(at + "/kind"), "String(\"custom\")");
    EXPECT_EQ(w.at(at + "/filter"), "String(\"eq=contrast=1.2\")");
    EXPECT_EQ(w.count("/sequences[0]/video_clips[0]/effects[0]/effect_type/filter"), 0u);
    p.sequences[0].video_clips[0].effects[1].effect_type = ve_core::EffectType::unit(ve_core::EffectType::Kind::Blur);
    ok(write_project(d.doc, p));
    w = d.shown();
    EXPECT_EQ(w.at(at + "/kind"), "String(\"blur\")");
    EXPECT_EQ(w.count(at + "/filter"), 0u);
}

// The overrides are stored as one string, so the comparison is between whole texts and a change to
// one field costs a single operation.
TEST(DiffWriter, CaptionOverridesGivingTheSameTextWriteNothing) {
    ve_core::Project p = rich_project();
    Written d(p);
    p.sequences[0].captions.overrides.font = "Arial";  // the same value set again
    EXPECT_EQ(d.ops_of_writing(p), 0);
    p.sequences[0].captions.overrides.outline = 2.0f;
    EXPECT_EQ(d.ops_of_writing(p), 1);
}

// Bad input in the document: each row damages one place of a written rich project.
TEST(DiffWriter, BadContentStopsTheWriteWithItsTextAndCommitsNothing) {
    struct Row {
        const char* name;
        std::function<void(ProjectDoc&)> damage;
        std::string failure;  // a whole text, or a prefix ending in '*'
    };
    const Row rows[] = {
        {"plain value in a clip list",
         [](ProjectDoc& d) {
             MapHandler seq = element(ok(get_sub_list(d.root, key::sequences)), 0);
             auto clips = *ok(map_get(seq, key::video_clips)).container->as<MovableListHandler>();
             // Deleting and inserting at the same index keeps the list length, so the write meets
             // the plain value at position 1, the index named in the failure.
             ASSERT_TRUE(movable_list_delete(clips, 1, 1).has_value());
             ASSERT_TRUE(clips.insert(1, VeskValue(std::int64_t{7})).has_value());
         },
         "mlist[1] not container"},
        {"list in the marker list",
         [](ProjectDoc& d) {
             MapHandler seq = element(ok(get_sub_list(d.root, key::sequences)), 0);
             ListHandler markers = ok(get_sub_list(seq, key::markers));
             ASSERT_TRUE(list_delete(markers, 0, 1).has_value());
             ASSERT_TRUE(list_insert_list(markers, 0).has_value());
         },
         "list[0] not map"},
        {"plain value under a text clip's text",
         [](ProjectDoc& d) {
             MapHandler t = clip(d.root, key::text_clips, 0);
             // Setting the key to a plain string displaces the text container that the writer
             // expects to find there.
             ok(insert_string(t, key::text, "flat"));
         },
         "text not container"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ve_core::Project p = rich_project();
        Written d(p);
        row.damage(d);
        // Committing the damage first means the pending operations checked below come from the
        // failed write alone.
        d.doc.commit();
        p.name = "Renamed";
        EXPECT_EQ(failure_of(write_project(d.doc, p)), row.failure);
        // A failed write is not rolled back. The name was set before the bad place was reached, so
        // it already reads "Renamed" and waits in the open transaction.
        EXPECT_GT(d.pending(), 0);
        EXPECT_EQ(ok(get_string(d.root, key::name)), "Renamed");
    }
}

// The first clip's record is cut to half its bytes inside an exported snapshot. Loading that
// snapshot gives a usable document; the failure appears when the write reads the clip, and the
// damaged bytes must come out unchanged in the next export.
TEST(DiffWriter, AMalformedClipRecordStopsTheWriteAndIsKeptAsStored) {
    const ve_core::Project p = rich_project();
    Written src(p);
    const vesk::ByteVec record_key = vesk::container_id_to_bytes(clip(src.root, key::video_clips, 0).id());
    vesk::ByteVec bad_record;
    auto snapshot = src.doc.export_(vesk::ExportMode::snapshot());
    ASSERT_TRUE(snapshot.has_value());
    const vesk::ByteVec bad = vesk_test::with_state_records(*snapshot, [&](vesk::MemKvStore& kv) {
        auto rec = kv.get(record_key);
        ASSERT_TRUE(rec.has_value() && rec->has_value());
        // The cut record is kept outside the lambda as well, to compare with the one exported at
        // the end.
        bad_record.assign((*rec)->span().begin(), (*rec)->span().end());
        bad_record.resize(bad_record.size() / 2);
        kv.set(record_key, vesk::SharedBytes(bad_record));
    });
    ProjectDoc d(bad);
    ve_core::Project renamed = p;
    renamed.name = "Renamed";
    const std::string failure = failure_of(write_project(d.doc, renamed));
    // rfind with position 0 tests for a prefix: the text must start with "read ".
    EXPECT_EQ(failure.rfind("read ", 0), 0u) << failure;
    EXPECT_NE(failure.find("DecodeError"), std::string::npos) << failure;
    EXPECT_GT(d.pending(), 0);
    EXPECT_EQ(ok(get_string(d.root, key::name)), "Renamed");
    auto again = d.doc.export_(vesk::ExportMode::snapshot());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(vesk_test::state_records(*again).at(record_key), bad_record);
}

// In contrast to a clip's text, where a plain value stops the write, a plain value under a record
// key such as the transform is replaced by a fresh map with all its fields written.
TEST(DiffWriter, APlainValueWhereARecordMapBelongsIsReplaced) {
    const ve_core::Project p = rich_project();
    Written d(p);
    MapHandler c = clip(d.root, key::video_clips, 0);
    ok(insert_f64(c, key::transform, 1.0));
    ok(write_project(d.doc, p));
    MapHandler t = ok(get_sub_map(clip(d.root, key::video_clips, 0), key::transform));
    EXPECT_EQ(ok(get_f64(t, key::scale_x)), 1.5);
    EXPECT_EQ(d.ops_of_writing(p), 0);
}

TEST(WholeWriter, GivesACommittedDocumentWithItsTransactionOpenAgain) {
    const ve_core::Project p = rich_project();
    vesk::VeskDoc doc = ok(new_project_document(p));
    // A counter above 0 in the operation log shows that the writes were committed and are not just
    // pending.
    EXPECT_GT(doc.oplog_vv().get(doc.peer_id()), 0);
    {
        // The block releases the lock on the transaction slot before the document is read below.
        auto slot = doc.inner().txn->lock();
        EXPECT_TRUE(slot->has_value());
    }
    const Walk w = walk(ok(project_root(doc)));
    const std::string v = "/sequences[0]/video_clips";
    // The keep ranges lie flat, as four numbers in one list. The second clip has none, and this
    // writer then leaves out the key.
    EXPECT_EQ(w.at(v + "[0]/keep_ranges"), "list of 4");
    EXPECT_EQ(w.at(v + "[0]/keep_ranges[0]"), "Double(1.0)");
    EXPECT_EQ(w.at(v + "[0]/keep_ranges[1]"), "Double(2.5)");
    EXPECT_EQ(w.at(v + "[0]/keep_ranges[2]"), "Double(4.0)");
    EXPECT_EQ(w.at(v + "[0]/keep_ranges[3]"), "Double(6.0)");
    EXPECT_EQ(w.count(v + "[1]/keep_ranges"), 0u);
    EXPECT_EQ(w.count(v + "[0]/mask"), 0u);
    const std::string t = "/sequences[0]/text_clips[0]/mask/polygons";
    EXPECT_EQ(w.at(t), "list of 2");
    // Each polygon is a flat list of its own, and an empty polygon keeps its place so that the
    // positions of the others hold.
    EXPECT_EQ(w.at(t + "[0]"), "list of 6");
    EXPECT_EQ(w.at(t + "[0][4]"), "Double(1.0)");
    EXPECT_EQ(w.at(t + "[1]"), "list of 0");
    EXPECT_EQ(w.at("/sequences[0]/video_clips[1]/speed"), "Double(-2.0)");
    std::vector<std::string> mtimes;
    for (const auto& [path, value] : w) {
        if (path.ends_with("/cached_file_mtime_ns")) mtimes.push_back(value);
    }
    // Walk order follows the media ids in the paths, so the values are sorted to make the result
    // fixed; '-' sorts before '1'. The times are strings because the larger one, 2 to the power
    // 70, does not fit a 64-bit integer.
    std::sort(mtimes.begin(), mtimes.end());
    EXPECT_EQ(mtimes, (std::vector<std::string>{"String(\"-5\")", "String(\"1180591620717411303424\")"}));
}

// Both writers must give the same paths and printed values, or a document would differ by how it
// was made. A new field therefore has to be added to both.
TEST(WholeWriter, BothWritersStoreTheSameKeysAndValues) {
    const ve_core::Project p = rich_project();
    vesk::VeskDoc whole = ok(new_project_document(p));
    Written diff(p);
    Walk from_diff = diff.shown();
    // The diff writer alone leaves an empty keep-ranges list behind.
    for (auto it = from_diff.begin(); it != from_diff.end();) {
        if (it->first.ends_with("/keep_ranges") && it->second == "list of 0") {
            // Erasing from a map invalidates the erased iterator, so the loop continues from the
            // one that erase returns.
            it = from_diff.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(walk(ok(project_root(whole))), from_diff);
    // The bytes EF BF BD are U+FFFD, the Unicode replacement character, in UTF-8. As the two walks
    // are equal, this checks the stored path for both writers.
    EXPECT_EQ(from_diff.at("/media_pool/" + p.sequences[0].video_clips[2].media_id + "/path"),
              "String(\"/media/still\xEF\xBF\xBD.png\")");
}

}  // namespace
}  // namespace ve_project::vesk_codec
