/*
 * Writes the rich project into a document, changes single places of it and checks what the reader
 * returns. Two helpers carry most of the tests: one expects the read to fail and returns the error
 * text, the other expects a project. Both build a new document per call, so edits never add up
 * between cases. Together the cases mark the border between damage that fails the whole read and
 * damage that falls back to a default. The last tests work on exported bytes, where a failed
 * import and a failed read are told apart by the start of the message.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <random>

#include "doc_fixture.hpp"
#include "ve_core/utf8.hpp"
#include "project_fixture.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_project/vesk_codec/layout.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_project/vesk_codec/whole_writer.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace ve_project::vesk_codec {
namespace {

using testing::clip;
using testing::element;
using testing::failure_of;
using testing::first_sequence;
using testing::ok;
using testing::ProjectDoc;
using testing::as_stored;
using testing::rich_project;

// A document that already holds p once constructed. The base class is built first, so doc exists
// when the constructor body writes to it.
struct Written : ProjectDoc {
    explicit Written(const ve_core::Project& p) { ok(write_project(doc, p)); }
};

// Runs the same project through write_project and new_project_document, and holds both results
// against one expectation, so the two writers can't drift apart in what a reader sees.
TEST(Reader, BothWritersRoundTripTheRichProject) {
    ve_core::Project p = rich_project();
    // Set only so that the test can show it is not stored; as_stored clears it on the expected
    // side.
    p.path = "/home/editor/Videos/Rich";
    Written diff(p);
    const ve_core::Project from_diff = ok(read_project(diff.doc));
    EXPECT_EQ(from_diff, as_stored(p));
    // Checked apart from the full comparison so that a lost sign on the reversed clip is reported
    // directly.
    EXPECT_EQ(from_diff.sequences[0].video_clips[1].speed, -2.0);
    EXPECT_FALSE(from_diff.path.has_value());
    EXPECT_FALSE(from_diff.sequences[0].video_clips[0].mask.has_value());

    vesk::VeskDoc whole = ok(new_project_document(p));
    EXPECT_EQ(ok(read_project(whole)), as_stored(p));
}

// A rich project written into a document, then changed by `edit`, then read.
std::string read_failure(const std::function<void(MapHandler& root)>& edit) {
    Written d(rich_project());
    // The edit acts on the live document, and the read below uses that same document without an
    // export in between.
    edit(d.root);
    return failure_of(read_project(d.doc));
}

// Counterpart of read_failure for edits that the reader must accept.
ve_core::Project read_after(const std::function<void(MapHandler& root)>& edit) {
    Written d(rich_project());
    edit(d.root);
    return ok(read_project(d.doc));
}

// Each row makes one change that the reader must refuse, and compares the complete error text, so
// rewording a message in the reader breaks this test.
TEST(Reader, StrictWhereTheLayoutIsStrict) {
    {
        // In a document with nothing written to it, the project's id is the first key reported
        // missing.
        ProjectDoc empty;
        EXPECT_EQ(failure_of(read_project(empty.doc)), "missing key id");
    }
    struct Row {
        const char* name;
        std::function<void(MapHandler&)> edit;
        std::string failure;
    };
    const Row rows[] = {
        {"integer frame rate",
         [](MapHandler& r) {
             // The value 30 would be a fine frame rate; only its stored type is wrong. The reader
             // doesn't convert between integers and doubles here, and the next row shows the same
             // in the other direction.
             MapHandler s = first_sequence(r);
             ok(insert_i64(s, key::frame_rate, 30));
         },
         "frame_rate: not a double"},
        {"double width",
         [](MapHandler& r) {
             MapHandler s = first_sequence(r);
             ok(insert_f64(s, key::resolution_w, 1920.0));
         },
         "resolution_w: not an i64"},
        {"capital track kind",
         [](MapHandler& r) {
             // Kind names are matched with their case, so a capital letter makes the name unknown.
             MapHandler t = element(ok(get_sub_list(first_sequence(r), key::video_tracks)), 0);
             ok(insert_string(t, key::kind, "Video"));
         },
         "unknown track kind Video"},
        {"capital marker colour",
         [](MapHandler& r) {
             // Index 2 is the marker "End", whose colour is already White in the project, so only
             // the spelling of the stored name is at fault.
             MapHandler m = element(ok(get_sub_list(first_sequence(r), key::markers)), 2);
             ok(insert_string(m, key::color, "White"));
         },
         "unknown marker color White"},
        {"text as a sequence",
         [](MapHandler& r) {
             ListHandler seqs = ok(get_sub_list(r, key::sequences));
             // Removes the second sequence and puts a plain string in its place. Sequence 0 stays
             // whole, so the error has to name index 1.
             ASSERT_TRUE(list_delete(seqs, 1, 1).has_value());
             ASSERT_TRUE(list_insert_value(seqs, 1, VeskValue::string("seq")).has_value());
         },
         "seq[1] not container"},
        {"stream frame rate as an integer",
         [](MapHandler& r) {
             MapHandler pool = ok(get_sub_map(r, key::media_pool));
             // Pool keys are ids that the test doesn't know in advance, so it visits all items and
             // edits the one that has video streams.
             for (const std::string& k : ok(map_keys(pool))) {
                 MapHandler item = ok(get_sub_map(pool, k));
                 ListHandler streams = ok(get_sub_list(item, key::video_streams));
                 // The still image has no streams, and element needs an existing entry at 0.
                 if (ok(list_len(streams, "list")) == 0) continue;
                 MapHandler s = element(streams, 0);
                 ok(insert_i64(s, key::frame_rate, 30));
             }
         },
         "frame_rate: not a double"},
        {"plain value among video streams",
         [](MapHandler& r) {
             MapHandler pool = ok(get_sub_map(r, key::media_pool));
             for (const std::string& k : ok(map_keys(pool))) {
                 ListHandler streams = ok(get_sub_list(ok(get_sub_map(pool, k)), key::video_streams));
                 // Inserting at 0 also works on an empty list, so the still image needs no skip
                 // here.
                 ASSERT_TRUE(list_insert_value(streams, 0, VeskValue(1.0)).has_value());
             }
         },
         "v-stream not container"},
        {"unknown animatable property",
         [](MapHandler& r) {
             MapHandler track = element(ok(get_sub_list(clip(r, key::video_clips, 0), key::keyframes)), 0);
             ok(insert_string(track, key::property, "scale"));
         },
         "unknown animatable property scale"},
        {"number among keyframes",
         [](MapHandler& r) {
             MapHandler track = element(ok(get_sub_list(clip(r, key::video_clips, 0), key::keyframes)), 0);
             ListHandler keyframes = ok(get_sub_list(track, key::keyframes));
             // Track 0 holds the two opacity keyframes, so index 2 appends after two valid entries
             // and the error carries that index.
             ASSERT_TRUE(list_insert_value(keyframes, 2, VeskValue(1.0)).has_value());
         },
         "list[2] not container"},
        {"filters without blur",
         [](MapHandler& r) {
             MapHandler f = ok(get_sub_map(clip(r, key::video_clips, 0), key::filters));
             // A filters map has to be complete once it is a map. A value that isn't a map at all
             // gives default filters instead, as the lenient test below shows.
             ASSERT_TRUE(map_delete(f, key::blur).has_value());
         },
         "missing key blur"},
        {"polygon x as a text",
         [](MapHandler& r) {
             MapHandler mask = ok(get_sub_map(clip(r, key::text_clips, 0), key::mask));
             ListHandler poly = *ok(list_get(ok(get_sub_list(mask, key::polygons)), "list", 0)).container->as<ListHandler>();
             // Polygons are stored as flat numbers, x and y in turn. The triangle is 0, 0, 1, 0,
             // 1, 1, so index 2 is the x of its second point.
             ASSERT_TRUE(list_delete(poly, 2, 1).has_value());
             ASSERT_TRUE(list_insert_value(poly, 2, VeskValue::string("x")).has_value());
         },
         "poly x not double"},
        {"plain text under text",
         [](MapHandler& r) {
             MapHandler c = clip(r, key::text_clips, 1);
             // The words are the same as before, but a plain string isn't accepted where a text
             // container belongs.
             ok(insert_string(c, key::text, "Plain"));
         },
         "text not container"},
        {"map under text",
         [](MapHandler& r) {
             MapHandler c = clip(r, key::text_clips, 1);
             // A container of the wrong kind passes the first check and fails the second, hence
             // the different message from the row above.
             ok(insert_sub_map(c, key::text));
         },
         "text not text-container"},
        {"no text",
         [](MapHandler& r) {
             MapHandler c = clip(r, key::text_clips, 1);
             ASSERT_TRUE(map_delete(c, key::text).has_value());
         },
         "missing text"},
        {"list parameter",
         [](MapHandler& r) {
             MapHandler params = ok(get_sub_map(element(ok(get_sub_list(clip(r, key::video_clips, 0), key::effects)), 0),
                                                key::params));
             // Parameters may be of several plain kinds, but not lists; the message names the
             // parameter concerned.
             ASSERT_TRUE(map_insert_value(params, "gain", VeskValue::list({VeskValue(1.0)})).has_value());
         },
         "param gain unhandled value type"},
    };
    for (const Row& row : rows) {
        // Names the row in failure output, as the expectation itself is shared by all rows.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_failure(row.edit), row.failure);
    }
}

// Here the edited value is unusable, yet the read succeeds. Where the rich project holds a
// non-default value in that place, getting the default proves that the old value is gone.
TEST(Reader, LenientExactlyWhereTheLayoutAllowsIt) {
    // Applies an edit to the first sequence's map and returns that sequence as read back.
    auto with_sequence = [](std::function<void(MapHandler&)> edit) {
        return read_after([&](MapHandler& r) {
            MapHandler s = first_sequence(r);
            edit(s);
        }).sequences[0];
    };
    // An enumerator's name, an unknown word and a number all give KaraokeHighlight. The project
    // was written with Boxed, so "Boxed" with a capital isn't the stored spelling.
    for (VeskValue style : {VeskValue::string("Boxed"), VeskValue::string("xyz"), VeskValue(5)}) {
        auto s = with_sequence([&](MapHandler& m) { ASSERT_TRUE(map_insert_value(m, key::caption_style, style).has_value()); });
        EXPECT_EQ(s.captions.style, ve_core::CaptionStyle::KaraokeHighlight);
    }
    // Text that doesn't parse drops all overrides, including the font, size and bold set by the
    // fixture.
    EXPECT_EQ(with_sequence([](MapHandler& m) { ok(insert_string(m, key::caption_overrides, "not json")); })
                  .captions.overrides,
              ve_core::CaptionStyleOverrides{});
    // An empty language reads as no language, not as an empty string.
    EXPECT_FALSE(with_sequence([](MapHandler& m) { ok(insert_string(m, key::caption_language, "")); })
                     .captions.language.has_value());

    auto ranges_of = [](std::function<void(ListHandler&)> fill) {
        return read_after([&](MapHandler& r) {
                   MapHandler c = clip(r, key::video_clips, 0);
                   // Puts a new empty list in place of the clip's two stored ranges, so the result
                   // holds only what fill adds.
                   ListHandler l = ok(insert_sub_list(c, key::keep_ranges));
                   fill(l);
               })
            .sequences[0]
            .video_clips[0]
            .keep_ranges;
    };
    using Ranges = std::vector<ve_core::KeepRange>;
    // Ranges are stored as flat start and end numbers. 1.0 and 2.0 form a range, and the 3 left
    // without a partner is dropped.
    EXPECT_EQ(ranges_of([](ListHandler& l) {
                  ASSERT_TRUE(list_insert_values(l, 0, {VeskValue(1.0), VeskValue(2.0), VeskValue(3)}).has_value());
              }),
              (Ranges{{1.0, 2.0}}));
    EXPECT_EQ(ranges_of([](ListHandler& l) { ASSERT_TRUE(list_insert_value(l, 0, VeskValue(1.0)).has_value()); }),
              Ranges{});
    auto with_map = read_after([](MapHandler& r) {
        MapHandler c = clip(r, key::video_clips, 0);
        // A map where the list belongs counts as no ranges rather than as an error.
        ok(insert_sub_map(c, key::keep_ranges));
    });
    EXPECT_EQ(with_map.sequences[0].video_clips[0].keep_ranges, Ranges{});

    auto filters = read_after([](MapHandler& r) {
        MapHandler c = clip(r, key::video_clips, 0);
        // The clip was written with a blur of 2, so equality with default filters shows that the
        // string replaced the whole set.
        ok(insert_string(c, key::filters, "none"));
    });
    EXPECT_EQ(filters.sequences[0].video_clips[0].filters, ve_core::ClipFilters{});
}

TEST(Reader, MasksMediaAndParameters) {
    auto p = read_after([](MapHandler& r) {
        MapHandler mask = ok(get_sub_map(clip(r, key::text_clips, 0), key::mask));
        ListHandler polys = ok(get_sub_list(mask, key::polygons));
        // Index 2 follows the fixture's triangle and empty polygon. Five numbers give the points
        // (1, 2) and (3, 4), and the fifth is ignored.
        ListHandler five = ok(list_insert_list(polys, 2));
        ASSERT_TRUE(list_insert_values(five, 0, {VeskValue(1.0), VeskValue(2.0), VeskValue(3.0), VeskValue(4.0), VeskValue(5.0)})
                        .has_value());
        MapHandler pool = ok(get_sub_map(r, key::media_pool));
        MapHandler k1 = ok(insert_sub_map(pool, "k1"));
        // Differs from the pool key on purpose: the item is found under "k1" after reading but
        // keeps "other" as its id, so the reader takes the two from separate places.
        ok(insert_string(k1, key::id, "other"));
        ok(insert_string(k1, key::path, "/p"));
        ok(insert_string(k1, key::name, "n"));
        ok(insert_f64(k1, key::duration, 1.0));
        // This item leaves out keys such as the still flag, the description and the cached hash
        // and size, and the read still succeeds.
        ok(insert_sub_list(k1, key::video_streams));
        ListHandler audio = ok(insert_sub_list(k1, key::audio_streams));
        MapHandler a = ok(list_insert_map(audio, 0));
        ok(insert_i64(a, key::index, -1));
        // Integers outside the field's range are cut to its low bits instead of refused: 65538 is
        // 65536 + 2 and becomes 2 channels, while -1 becomes the largest unsigned value, with 64
        // bits for the index and 32 for the sample rate.
        ok(insert_i64(a, key::channels, 65538));
        ok(insert_i64(a, key::sample_rate, -1));
        ok(insert_string(a, key::codec, "aac"));
        ok(insert_string(k1, key::cached_file_mtime_ns, "1180591620717411303424"));
    });
    const auto& polygons = p.sequences[0].text_clips[0].mask->polygons;
    ASSERT_EQ(polygons.size(), 3u);
    EXPECT_EQ(polygons[2], (ve_core::MaskPolygon{{1.f, 2.f}, {3.f, 4.f}}));
    ASSERT_TRUE(p.media_pool.contains("k1"));
    const ve_core::MediaItem& k1 = p.media_pool.at("k1");
    EXPECT_EQ(k1.id, "other");
    EXPECT_EQ(k1.audio_streams[0].channels, 2);
    EXPECT_EQ(k1.audio_streams[0].index, UINT64_MAX);
    EXPECT_EQ(k1.audio_streams[0].sample_rate, 4294967295u);
    EXPECT_EQ(k1.cached_file_mtime_ns, static_cast<__int128>(1) << 70);
    const auto& params = p.sequences[0].video_clips[0].effects[0].params;
    // The integer parameter must not come back as a double of equal value.
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(params.at("passes")));

    // Times are decimal text with an optional sign. A sign alone, an empty text or a trailing
    // letter gives no value. The long rows sit on both edges of the signed 128-bit range: 2^127 -
    // 1 and -2^127 are read, and one step beyond either gives no value.
    const struct {
        const char* text;
        std::optional<__int128> value;
    } mtimes[] = {{"-5", -5}, {"+7", 7}, {"+", std::nullopt}, {"", std::nullopt}, {"12a", std::nullopt},
                  {"170141183460469231731687303715884105727", static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1)},
                  {"170141183460469231731687303715884105728", std::nullopt},
                  {"-170141183460469231731687303715884105728", static_cast<__int128>(static_cast<unsigned __int128>(1) << 127)},
                  {"-170141183460469231731687303715884105729", std::nullopt}};
    for (const auto& m : mtimes) {
        auto read = read_after([&](MapHandler& r) {
            MapHandler pool = ok(get_sub_map(r, key::media_pool));
            for (const std::string& k : ok(map_keys(pool))) {
                MapHandler item = ok(get_sub_map(pool, k));
                ok(insert_string(item, key::cached_file_mtime_ns, m.text));
            }
        });
        // Both fixture items start with a time, so an empty result means that the bad text cleared
        // it; the read as a whole still succeeds.
        for (const auto& [k, item] : read.media_pool) EXPECT_EQ(item.cached_file_mtime_ns, m.value) << m.text;
    }
}

// The same cutting to low bits as for audio streams: -1 reads as 4294967295 in the 32-bit width
// and as the 64-bit maximum in the index.
TEST(Reader, VideoStreamWidthsKeepTheirLowBits) {
    auto p = read_after([](MapHandler& r) {
        MapHandler pool = ok(get_sub_map(r, key::media_pool));
        for (const std::string& k : ok(map_keys(pool))) {
            ListHandler streams = ok(get_sub_list(ok(get_sub_map(pool, k)), key::video_streams));
            if (ok(list_len(streams, "list")) == 0) continue;
            MapHandler s = element(streams, 0);
            ok(insert_i64(s, key::width, -1));
            ok(insert_i64(s, key::index, -1));
        }
    });
    // Guards against a pass without any check, which would happen if no item came back with video
    // streams.
    bool seen = false;
    for (const auto& [k, item] : p.media_pool) {
        if (item.video_streams.empty()) continue;
        EXPECT_EQ(item.video_streams[0].width, 4294967295u);
        EXPECT_EQ(item.video_streams[0].index, UINT64_MAX);
        seen = true;
    }
    EXPECT_TRUE(seen);
}

// Covers the JSON text kept under the caption overrides key: first the exact written forms, then a
// round trip, and last the texts that the parser refuses.
TEST(CaptionOverridesText, WrittenFormsAndWhatMakesATextInvalid) {
    using ve_core::CaptionStyleOverrides;
    auto text = [](const CaptionStyleOverrides& o) { return *ve_core::caption_overrides_to_json(o); };
    EXPECT_EQ(text({}), "{}");
    CaptionStyleOverrides a;
    a.font = "Arial";
    a.font_size = 48;
    a.bold = true;
    // Only fields that are set are written, in a fixed order. The exact comparison would catch a
    // change of order even though it means the same in JSON.
    EXPECT_EQ(text(a), R"({"font":"Arial","font_size":48,"bold":true})");
    CaptionStyleOverrides b;
    b.outline = 2.0f;
    // A whole float keeps its ".0", unlike the integer font_size above.
    EXPECT_EQ(text(b), R"({"outline":2.0})");
    CaptionStyleOverrides c;
    c.primary_color = ve_core::Rgba{255, 255, 0, 0};
    EXPECT_EQ(text(c), R"({"primary_color":[255,255,0,0]})");

    // Fills in fields that the cases above leave unset and reads them back. The font needs
    // escaping for its quote, backslash and line break, and font_size is the largest 32-bit value.
    CaptionStyleOverrides all;
    all.font = "Quote \" \\ and\nbreak";
    all.font_size = 4294967295u;
    all.primary_color = ve_core::Rgba{1, 2, 3, 4};
    all.secondary_color = ve_core::Rgba{5, 6, 7, 8};
    all.outline_color = ve_core::Rgba{9, 10, 11, 12};
    all.back_color = ve_core::Rgba{13, 14, 15, 255};
    all.bold = false;
    all.outline = 1.25f;
    all.border_style = 3;
    all.alignment = 2;
    all.margin_v = 40;
    EXPECT_EQ(*CaptionStyleOverrides::from_json_text(text(all)), all);

    CaptionStyleOverrides nan;
    // JSON has no NaN, so it is written as null, and null reads as an unset field. This value
    // therefore doesn't survive a round trip.
    nan.outline = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(text(nan), R"({"outline":null})");
    EXPECT_EQ(*CaptionStyleOverrides::from_json_text(text(nan)), CaptionStyleOverrides{});
    // Unknown keys are skipped whatever their value, and the known ones beside them are kept.
    auto with_unknown = CaptionStyleOverrides::from_json_text(R"({"font":"Inter","shade":[1]})");
    ASSERT_TRUE(with_unknown.has_value());
    EXPECT_EQ(with_unknown->font, "Inter");

    // In order: a fraction for a whole number, a value one above the 8-bit maximum of 255, a
    // colour with three of its four parts, and the same key twice.
    for (const char* invalid : {R"({"font_size":48.5})", R"({"border_style":256})", R"({"primary_color":[1,2,3]})",
                                R"({"bold":true,"bold":false})"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(CaptionStyleOverrides::from_json_text(invalid).has_value());
        // The same texts inside a document don't fail the read; the sequence gets default
        // overrides.
        auto p = read_after([&](MapHandler& r) {
            MapHandler s = first_sequence(r);
            ok(insert_string(s, key::caption_overrides, invalid));
        });
        EXPECT_EQ(p.sequences[0].captions.overrides, CaptionStyleOverrides{});
    }
}

vesk::ByteVec snapshot_of(vesk::VeskDoc& doc) {
    auto bytes = doc.export_(vesk::ExportMode::snapshot());
    if (!bytes) throw std::runtime_error(bytes.error().debug());
    return std::move(*bytes);
}

// The rich project's snapshot with the record of one container cut short.
vesk::ByteVec with_broken_record(const std::function<vesk::ContainerID(const MapHandler&)>& pick) {
    Written d(rich_project());
    d.doc.commit();
    // State records are stored under the byte form of their container's id, so the picked
    // container leads straight to its record.
    const vesk::ByteVec key = vesk::container_id_to_bytes(pick(d.root));
    return vesk_test::with_state_records(snapshot_of(d.doc), [&](vesk::MemKvStore& kv) {
        auto rec = kv.get(key);
        // The lookup can come back without a result or with an empty one. Throwing in both cases
        // keeps a test from going on with an undamaged snapshot.
        if (!rec.has_value() || !rec->has_value()) throw std::runtime_error("no such record");
        vesk::ByteVec cut((*rec)->span().begin(), (*rec)->span().end());
        // Half a record can't be decoded, while the snapshot around it is rebuilt so that the
        // import still accepts it.
        cut.resize(cut.size() / 2);
        kv.set(key, vesk::SharedBytes(cut));
    });
}

TEST(ProjectFromBytes, BadInputGivesItsTextAndNeverThrows) {
    // The fixed seed gives the same 64 bytes in every run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(64);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    for (const auto& bytes : {std::vector<std::uint8_t>{}, noise}) {
        const std::string failure = failure_of(project_from_vesk_bytes(bytes));
        // A result of 0 from rfind with start position 0 means that the text begins with this
        // prefix, which marks a failure of the import itself.
        EXPECT_EQ(failure.rfind("vesk snapshot import: ", 0), 0u) << failure;
    }
    EXPECT_EQ(failure_of(read_project_vesk_file("/nonexistent/kestrova/project.vesk")),
              "read vesk file: No such file or directory (os error 2)");

    Written big(rich_project());
    MapHandler t = ok(get_sub_map(clip(big.root, key::video_clips, 0), key::transform));
    // 1e39 is a valid double but above the float maximum of about 3.4e38. The reader limits it to
    // FLT_MAX instead of giving infinity.
    ok(insert_f64(t, key::opacity, 1e39));
    auto clamped = ok(project_from_vesk_bytes(snapshot_of(big.doc)));
    EXPECT_EQ(clamped.sequences[0].video_clips[0].transform.opacity, FLT_MAX);

    // Damages the record of the clip list, and then that of the sequence map, so the failure is
    // met at two depths of the document.
    const vesk::ByteVec broken_clips = with_broken_record([](const MapHandler& root) {
        return ok(map_get(first_sequence(root), key::video_clips)).container->id();
    });
    const vesk::ByteVec broken_sequence = with_broken_record([](const MapHandler& root) { return first_sequence(root).id(); });
    for (const vesk::ByteVec* bytes : {&broken_clips, &broken_sequence}) {
        const std::string failure = failure_of(project_from_vesk_bytes(*bytes));
        // The prefix "read " shows that the import took the bytes and that the error came up only
        // when the reader reached the damaged container.
        EXPECT_EQ(failure.rfind("read ", 0), 0u) << failure;
        EXPECT_NE(failure.find("DecodeError"), std::string::npos) << failure;
    }
}

}  // namespace
}  // namespace ve_project::vesk_codec
